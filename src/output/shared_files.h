// Two output streams must never write one file: the trace over the snapshots
// or the table file over standard output leave both corrupt. The check runs
// at start-up, before the header, on what the streams would open: an existing
// regular file is known by device and inode, a file that does not exist yet by
// its directory and name. Devices and pipes (/dev/null twice) may be shared.
#pragma once

namespace mtsim {

// Throws Fault (status 2) naming both streams when two of standard output, the
// trace and snapshot files (with detail output on) and the table file
// (`table_path`, nullptr when off) are one file.
void refuse_shared_files(bool detail_output, const char* table_path);

}  // namespace mtsim
