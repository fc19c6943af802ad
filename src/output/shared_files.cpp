/*
 * Gathers a label and an identity for standard output and for the files the run is set to write,
 * then compares the streams pairwise and throws at the first match. Paths come from
 * file_stream_path, as they do when the streams open, but nothing is opened or created here. A
 * stream without an identity matches nothing.
 */
#include "output/shared_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "output/output_streams.h"
#include "fault.h"

namespace mtsim {

namespace {

struct FileIdentity {
    dev_t dev;
    ino_t ino;
    std::string name;  // empty for an existing file; else its name in directory (dev, ino)
    bool operator==(const FileIdentity&) const = default;
};

// Nullopt exempts devices, pipes and terminals from the comparison.
std::optional<FileIdentity> identity_of_stat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

std::optional<FileIdentity> identity_of_path(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return identity_of_stat(st);
    if (errno != ENOENT || path.empty()) return std::nullopt;
    // Not there yet: the directory it would be created in, and its name there.
    const size_t slash = path.find_last_of('/');
    // "out/a.csv" splits into "out" and "a.csv", a bare "a.csv" gets ".", and "/a.csv" needs its
    // own case because the cut would leave an empty directory.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;  // cannot be created; the stream says so at its first record
    }
    // Using the directory's inode makes "a.csv" and "./a.csv" equal although the texts differ.
    return FileIdentity{st.st_dev, st.st_ino, name};
}

struct Stream {
    std::string what;  // as the diagnostic names it
    std::optional<FileIdentity> identity;
};

}  // namespace

void refuse_shared_files(bool detail_output, const char* table_path) {
    std::vector<Stream> streams;
    struct stat st;
    if (::fstat(1, &st) == 0) streams.push_back({"standard output", identity_of_stat(st)});
    if (detail_output) {
        for (int unit : {kTraceUnit, kSnapshotUnit}) {
            const std::string path = file_stream_path(unit), u = std::to_string(unit);
            streams.push_back({std::string(unit == kTraceUnit ? "the trace" : "the snapshot") + " file \"" + path +
                                   "\" (unit " + u + ", FORT" + u + ")",
                               identity_of_path(path)});
        }
    }
    if (table_path != nullptr) {
        streams.push_back({"the table file \"" + std::string(table_path) + "\" (MTSIM_TABLE)", identity_of_path(table_path)});
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        for (size_t j = i + 1; j < streams.size(); ++j) {
            // Two empty optionals compare equal, so without the first test two streams on
            // /dev/null would be refused.
            if (streams[i].identity && streams[i].identity == streams[j].identity) {
                throw Fault(kUsageStatus, "mtsim: " + streams[i].what + " and " + streams[j].what +
                                              " are the same file; give each stream its own file");
            }
        }
    }
}

}  // namespace mtsim
