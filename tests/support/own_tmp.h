// A /tmp of the test process's own. Every run of the tool creates and
// removes its probe file at one fixed name in /tmp, and some tests plant
// things there: in a shared /tmp two suites run side by side would see each
// other's files, and one left behind by a killed run would change the
// result of every later one. In its own mount namespace, with an empty tmpfs
// on /tmp, a test process sees nothing of anyone else's /tmp, and what it
// leaves there goes with it.
#pragma once

#include <string>
#include <vector>

#include "setup_skip.h"

// Moves the calling process, and the programs it starts from then on, into
// a mount namespace of its own with an empty tmpfs on /tmp: as root
// directly, otherwise in a user namespace that maps the caller to itself.
// A folder of the shared /tmp that the tests need stays where it was (bound
// into the new /tmp): the one that holds the test program, the current
// folder, TMPDIR, and each absolute path in `keep` (the program under test,
// for instance). Tries once, at the first call; every call returns "" when
// /tmp is the process's own, or else why it is not (it is then the
// machine's shared /tmp).
const std::string &enter_own_tmp(const std::vector<std::string> &keep = {});

// In a test body: skips (fails under CI) unless /tmp is the process's own.
#define REQUIRE_OWN_TMP()                                                              \
    do {                                                                               \
        if (!enter_own_tmp().empty()) {                                                \
            SKIP_SETUP("no /tmp of this test's own, so the probe's fixed name there " \
                       "may be another run's: ")                                       \
                << enter_own_tmp();                                                    \
        }                                                                              \
    } while (false)
