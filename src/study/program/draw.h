// reachback-study --draw: the picture from saved tables, studying nothing; and the study
// of the files given, with its tables and picture.
#pragma once

#include "study/program/options.h"

namespace reachback::study::program {

// Both return the exit status, or end the process through a failure.
int draw_tables(const Options& options);
int study_files(const Options& options);

}  // namespace reachback::study::program
