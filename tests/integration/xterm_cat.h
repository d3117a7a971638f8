#pragma once
// A real terminal as the focused application: xterm running `cat > FILE`, so what reaches the terminal as
// keys lands in FILE once a line is ended. Include it after Xlib's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class XtermCat {
 public:
  static bool installed() { return std::system("command -v xterm >/dev/null 2>&1") == 0; }

  // Starts the terminal writing to `file` and gives it the keyboard focus; ready() tells whether it came up.
  explicit XtermCat(std::string file) : file_(std::move(file)), display_(XOpenDisplay(nullptr)) {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string command = "exec cat > '" + file_ + "'";
      execlp("xterm", "xterm", "-title", "xterm-cat", "-e", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && window_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      window_ = find_window();
    }
    if (window_ == 0) return;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the shell starts cat
  }
  ~XtermCat() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
  }
  XtermCat(const XtermCat&) = delete;
  XtermCat& operator=(const XtermCat&) = delete;

  bool ready() const { return window_ != 0; }

  std::string contents() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (at most 10 s) until the file holds `expected`; answers what it holds.
  std::string wait_for(const std::string& expected) const {
    for (int i = 0; i < 200 && contents() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return contents();
  }

 private:
  Window find_window() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "xterm-cat" && XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  std::string file_;
  Display* display_;
  pid_t pid_ = -1;
  Window window_ = 0;
};
