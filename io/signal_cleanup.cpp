#include "signal_cleanup.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace korva {

namespace {

// A text a handler may read at any moment. A new text is written into the buffer the handler
// is not reading and then made current in one atomic store, so the handler never sees half
// of one.
class published_text {
  public:
    static constexpr std::size_t capacity = 8192;

    // A text that does not fit, longer than any path the system takes, clears the text.
    void publish(std::string_view text) {
        if (text.size() >= capacity) {
            clear();
            return;
        }
        const int next = current_.load() == 0 ? 1 : 0;
        std::memcpy(slots_[next].bytes, text.data(), text.size());
        slots_[next].bytes[text.size()] = '\0';
        slots_[next].size = text.size();
        current_.store(next);
    }

    void clear() { current_.store(-1); }

    // The current text, NUL-terminated, or nullptr; for the handlers too.
    const char* text(std::size_t& size) const {
        const int i = current_.load();
        if (i < 0) {
            return nullptr;
        }
        size = slots_[i].size;
        return slots_[i].bytes;
    }

  private:
    struct slot {
        char bytes[capacity];
        std::size_t size;
    };
    slot slots_[2] = {};
    std::atomic<int> current_{-1};
    static_assert(std::atomic<int>::is_always_lock_free);
};

// The temporary output file: its name in the folder open as removed_folder.
published_text removed_name;
std::atomic<int> removed_folder{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// The note of the crash_context in force, or nullptr.
std::atomic<const char*> crash_suffix{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    default:
        return "SIGILL";
    }
}

void remove_the_file() {
    std::size_t size = 0;
    if (const char* name = removed_name.text(size)) {
        unlinkat(removed_folder.load(), name, 0);
    }
}

void write_out(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, size);
        if (written <= 0) {
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_out(const char* text) {
    write_out(text, std::strlen(text));
}

extern "C" void on_ending_signal(int signal) {
    remove_the_file();
    // The handler was reset to the default action on entry, and the signal stays blocked
    // until the handler returns: then it ends the process.
    raise(signal);
}

extern "C" void on_crash_signal(int signal) {
    write_out("The run crashed (");
    write_out(signal_name(signal));
    write_out(")");
    if (const char* suffix = crash_suffix.load()) {
        write_out(suffix);
    }
    write_out("\n");
    remove_the_file();
    _exit(1);
}

// The handler of a crash runs on a stack of its own, so that it runs after a stack overflow
// too.
char crash_stack[1 << 16];

} // namespace

void install_signal_handlers() {
    stack_t stack{};
    stack.ss_sp = crash_stack;
    stack.ss_size = sizeof crash_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    action.sa_handler = on_ending_signal;
    for (const int signal : ending_signals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    action.sa_handler = on_crash_signal;
    for (const int signal : crash_signals) {
        sigaction(signal, &action, nullptr);
    }
}

void remove_on_signal(int folder, const std::string& name) {
    // The folder first: a handler that finds the name finds its folder.
    removed_folder.store(folder);
    removed_name.publish(name);
}

void forget_remove_on_signal() {
    removed_name.clear();
}

ending_signals_held::ending_signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : ending_signals) {
        sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

ending_signals_held::~ending_signals_held() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

std::string crash_note(const std::string& path) {
    return " while reading the file " + path + ": the file may be damaged";
}

crash_context::crash_context(const std::string& note)
    : previous_(crash_suffix.exchange(note.c_str())) {}

crash_context::~crash_context() {
    crash_suffix.store(previous_);
}

} // namespace korva
