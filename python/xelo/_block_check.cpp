// The hosts' check that a block is whole, compiled into the extension from its one source in
// common/ (setuptools takes sources by paths inside this folder only).
#include "block_check.cpp"
