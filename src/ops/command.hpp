#pragma once
// The maintenance commands, run as `wandeloom <command> …` with the server's own environment
// and .env (so they find the same data directory): backup DIR, restore DIR, check
// [--fix-orphans]. They print for a person, not JSON lines. Exit status 0 on success, 1 when
// the command failed or check found a problem, 2 on a usage error.
namespace wl::ops {

int runCommand(int argc, char** argv);

}  // namespace wl::ops
