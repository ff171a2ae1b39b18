// The merge of shard folders into one study folder. A shard's table is
// outside input: its options must match the others', its slices must make
// the whole once, its model ids must be the ones the study makes for their
// paths, and only its own regular files and folders are copied.
#pragma once

#include "tools/zivivev-study/study_gate.h"
#include "tools/zivivev-study/study_options.h"

namespace zvstudy {

// Returns the exit code: 0, or 1 with one line when the shards do not make
// one study or a file cannot be written; with a gate, 4 when a rule broke.
int MergeStudies(const StudyOptions& options, const GatePlan& gate);

} // namespace zvstudy
