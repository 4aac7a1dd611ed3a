// What the sample BIOS demo (guest/sample-bios/demo.c) prints, from its first
// line on, whichever way it runs.
#pragma once

constexpr const char* kSampleDemoText = "demo: start\n"
                                        "demo: vblank callback ran 3 times\n"
                                        "demo: vblank event delivered\n"
                                        "worker: round 1\n"
                                        "demo: main resumed after round 1\n"
                                        "worker: round 2\n"
                                        "demo: main resumed after round 2\n"
                                        "worker: round 3\n"
                                        "demo: main resumed after round 3\n"
                                        "demo: done\n";
