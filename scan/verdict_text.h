// INCSCAN's words for what it found in a file, which INCMIGRATE repeats for
// the files it leaves out.
#ifndef TOVARK_SCAN_VERDICT_TEXT_H_
#define TOVARK_SCAN_VERDICT_TEXT_H_

#include <string>

#include "scan/scan_layouts.h"

const char* verdict_name(Verdict verdict);

// The rest of INCSCAN's line for the file at path, after "PATH: ".
std::string verdict_line(const char* path, const FileFacts& facts,
                         Verdict verdict);

// "version 2 breaks at 1279 (80 bytes short)", of a layout that does not
// fit.
std::string layout_break(int layout, const LayoutFacts& facts);

// A line of INCSCAN --verbose: what splitting under one layout found.
std::string layout_detail(int layout, const LayoutFacts& facts);

#endif  // TOVARK_SCAN_VERDICT_TEXT_H_
