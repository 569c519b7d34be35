#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korva {

// Files remapped side by side, each process remapping one file at a time. The netCDF library
// is not thread-safe, so files go to processes rather than threads; what the parent read
// before (the map) its children share, copy-on-write.

// How the remap of one file ended.
enum class file_end {
    not_started, // no process took it: the run stopped first
    cut_short,   // its process ended before it did, by a signal
    remapped,    // its output is in place
    failed,      // it stopped (status 1)
    refused,     // its --variables names what it does not remap (status 2)
};

// What jobs processes report of count files, and the signal that ended a process in the middle
// of a file (0 where none did). A file whose process exited in its middle (the handler of a
// crash exits with status 1) is failed.
struct jobs_outcome {
    std::vector<file_end> files;
    std::vector<int> signals;
};

// Remaps files 0 to count - 1 in jobs child processes forked from this one, which must have no
// thread but the calling one: each child takes the next file not taken yet, calls remap(i),
// which returns the exit status of that file (0, 1, or 2 for a usage problem) and writes its
// lines itself, then takes the next, until none is left. A file that does not end with 0 stops
// the run unless keep_going: no child takes another file, and the other children are ended by
// SIGTERM, whose handler removes their temporary outputs; with keep_going a child that ends
// in the middle of a file is replaced while files are left. A child's process ends with
// std::_Exit, once standard output is flushed. Returns once every child has ended (none is left
// unwaited), with how each file ended.
jobs_outcome remap_in_processes(unsigned jobs, std::size_t count, bool keep_going,
                                const std::function<int(std::size_t)>& remap);

// The number of processes of a run of count files, none asked: as many as the cores take of
// processes of threads_a_file compute threads each, at most one a file, at least one. The
// benchmark (bench/README.md) found one process a core best for files whose levels are too
// small to share out over threads.
unsigned default_jobs(std::size_t count, unsigned cores, unsigned threads_a_file);
} // namespace korva
