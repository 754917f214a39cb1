"""Draws a Xelo file's channels as their envelopes (each pixel column's least and greatest value)
with matplotlib, reading only the file's index and the frames the columns cut.

Usage: python envelope_plot.py FILE [OUT.png]"""
import sys

import matplotlib

matplotlib.use("Agg")  # draws into a file, with no display
import matplotlib.pyplot as plt
import xelo


def draw(path, out, columns=1200):
    with xelo.open(path) as f:
        least, greatest, edges = f.envelope(columns)
        if least.ndim == 1:
            least, greatest = least[:, None], greatest[:, None]
        middle = (edges[:-1] + edges[1:] - 1) / 2
        if f.rate is not None:
            times = middle / f.rate
            label = "seconds" if f.start is None else f"seconds from {f.start}Z"
        else:
            times, label = middle, "sample"
        figure, axes = plt.subplots(f.channels, 1, sharex=True, squeeze=False,
                                    figsize=(12, 2.2 * f.channels))
        for c, ax in enumerate(axes[:, 0]):
            ax.fill_between(times, least[:, c], greatest[:, c], step="mid", linewidth=0)
            ax.set_ylabel(f"channel {c + 1}")
        axes[-1, 0].set_xlabel(label)
        figure.tight_layout()
        figure.savefig(out)
        plt.close(figure)
    return least, greatest, edges


if __name__ == "__main__":
    draw(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "envelope.png")
