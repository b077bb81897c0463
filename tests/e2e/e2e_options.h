// What the end-to-end driver was asked to do on its command line.
#ifndef TESTS_E2E_E2E_OPTIONS_H
#define TESTS_E2E_E2E_OPTIONS_H

#include <string>

struct E2eOptions {
  std::string updater;    // the updater as built, for the scenario table
  std::string unguarded;  // --unguarded: the same without its restriction of the DLL search
  std::string holder;     // --mutex-holder: mutex_holder.exe, which plays the game
  std::string fresh_file_holder;  // --fresh-file-holder: fresh_file_holder.exe, which plays a virus scanner
  std::string planted;    // --planted-dll: the DLL planted beside the updater
  std::string packed;   // --packed: an updater the packer made ...
  std::string expect;   // --expect: ... and the folder of the files it carries
  std::string small_drive;  // --small-drive: a drive ("T:") of a small file system of its own
  std::string demo;     // --demo: an updater to run for a person to see
  std::string folder;   // --folder: the install folder the demo registers
  std::string shots;    // --shots: where the demo saves a picture of each box
  bool watch = false;   // --watch: the person answers; the driver only looks
};

E2eOptions& Options();

// The demo run: registers `folder`, starts `demo`, reports and pictures each
// box (and answers Yes and OK unless watching), prints the exit code.
int RunDemo(const E2eOptions& options);

#endif  // TESTS_E2E_E2E_OPTIONS_H
