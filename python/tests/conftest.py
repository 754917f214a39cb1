"""What the package's tests share."""
import os

import pytest


def every_test_must_run():
    """Whether a test that cannot run here fails (CI, or a build configured with
    XELO_REQUIRE_ALL_TESTS) rather than being left out."""
    return os.environ.get("XELO_TEST_REQUIRE_ALL") == "1"


def cannot_run(why):
    """Leaves the calling test out, saying why, or fails it where every test must run."""
    if every_test_must_run():
        pytest.fail(f"{why}, and every test must run here (XELO_REQUIRE_ALL_TESTS)")
    pytest.skip(why)
