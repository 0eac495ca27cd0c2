/*
 * Tells the first thread apart: its kernel thread id equals the process id.
 */
#include "gui/main_thread.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace gui {

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace gui
