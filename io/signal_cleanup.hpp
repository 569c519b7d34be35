#pragma once

#include <signal.h>

#include <string>

namespace korva {

// What happens when a signal ends a run. The state behind these functions is the process's by
// necessity, as a signal handler can reach nothing else; the handlers use only what was
// prepared in advance and call only unlinkat, write, raise and _exit, which are safe in them.

// Installs the handlers, once, at the start of a program:
// - SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU and SIGXFSZ remove the temporary output
//   file (see remove_on_signal), then end the process by the same signal, as it would have
//   ended without the handler. A signal the process was started with ignored stays ignored.
// - SIGSEGV, SIGBUS, SIGABRT, SIGFPE and SIGILL, a crash (inside a library reading a damaged
//   file, most likely), write one line on standard output, "The run crashed (SIGSEGV)",
//   followed by the note of the crash_context that is in force (" while reading the file X:
//   the file may be damaged"); then they remove the temporary output file and end the process
//   with status 1.
void install_signal_handlers();

// The file a signal removes, until forget_remove_on_signal: the temporary output, by its name
// in the folder open as folder, while it has one.
void remove_on_signal(int folder, const std::string& name);
void forget_remove_on_signal();

// While the object lives, the signals that end a run are held back; one that comes meanwhile
// is handled when the object goes. A file created and handed to remove_on_signal under it is
// thus removed by a signal that comes at any moment after its creation.
class ending_signals_held {
  public:
    ending_signals_held();
    ~ending_signals_held();
    ending_signals_held(const ending_signals_held&) = delete;
    ending_signals_held& operator=(const ending_signals_held&) = delete;

  private:
    sigset_t previous_;
};

// The note of a crash while the file path is being read: " while reading the file path: the
// file may be damaged".
std::string crash_note(const std::string& path);

// While the object lives, a crash writes note after its first words; contexts nest. The note
// is not copied: it must outlive the context, which thus costs no allocation.
class crash_context {
  public:
    explicit crash_context(const std::string& note);
    explicit crash_context(std::string&& note) = delete; // it would not outlive the context
    ~crash_context();
    crash_context(const crash_context&) = delete;
    crash_context& operator=(const crash_context&) = delete;

  private:
    const char* previous_;
};

} // namespace korva
