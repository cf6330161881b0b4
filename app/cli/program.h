#pragma once

namespace tarnwick::cli {

// All of tarnwick-batch, from its command line to its exit status. Its own main() is only this;
// the test build that stops a refresh half-way (tests/app/killable_batch_main.cpp) is this as
// well, with its fault set first.
int run_program(int argc, char** argv);

} // namespace tarnwick::cli
