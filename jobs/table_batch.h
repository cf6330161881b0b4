#pragma once

#include "jobs/job_host.h"
#include "jobs/target_writer.h"

namespace tarnwick {

// Button1Click's job: after the confirmation, renders the source once for every row of the
// resize table into the output directory, named by the prefix the file-type table gives for the
// row's type, and writes an icon beside the PNG of every row of type 2. Errors end the job at
// the failing row; files written before stay.
//
// `refuse_blank_output`: an output directory box that is empty or only blanks fails the run
// with "The output directory is empty." after the question and before any file, and again at
// any later path, instead of naming files at the root of the file system. The window and
// tarnwick-batch ask for it.
struct TableBatchOptions {
    bool refuse_blank_output = false;
};
void run_table_batch(JobHost& host, TargetWriter& writer, const TableBatchOptions& options = {});

} // namespace tarnwick
