// Temporary files that a killed run left in an output directory: the
// hidden ".tmp-<16 hex digits>" files the exports write before renaming.
#ifndef LUMAROLL_BRIDGE_STALE_TEMPORARIES_H_
#define LUMAROLL_BRIDGE_STALE_TEMPORARIES_H_

#include <string>

namespace bridge {

// Whether `name` is one of the exports' temporary file names:
// ".tmp-" and 16 lowercase hex digits.
bool is_temporary_file_name(const std::string& name);

// Removes from `directory` (of any depth) the regular files of a temporary
// file's name that no process holds locked (the writer locks its temporary file
// while it is open) and whose status has not changed for `min_age_seconds`:
// those left by a run that was killed. Nothing else is touched. The number
// removed.
int remove_stale_temporaries(const std::string& directory, int min_age_seconds);

// remove_stale_temporaries with an age of 2 seconds, once per directory in
// the life of the process: the first time an export writes into it.
void remove_stale_temporaries_once(const std::string& directory);

}  // namespace bridge

#endif  // LUMAROLL_BRIDGE_STALE_TEMPORARIES_H_
