#pragma once
// The keys this program sends as if typed (a paste's key combination, typed text). The synthesiser notes each
// key event just before it sends it; a keyboard watcher takes back each event it then sees that matches one
// noted, so that the program's own keys never count as the user's. Keys are the window system's key codes.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

class OwnKeystrokes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What one watcher has still to take back. Thread-safe.
  class Watch {
   public:
    explicit Watch(std::shared_ptr<const Clock> clock, std::chrono::milliseconds lifetime);
    // True when the event is one noted and not yet taken back (the oldest such), which it then is. A noted
    // event older than the lifetime never matches: the watcher did not see it, and a later key of the user's
    // must not be taken for it.
    bool take(unsigned keycode, bool down);

   private:
    friend class OwnKeystrokes;
    struct Sent {
      unsigned keycode;
      bool down;
      std::chrono::steady_clock::time_point at;
    };
    void add(unsigned keycode, bool down);

    std::shared_ptr<const Clock> clock_;
    std::chrono::milliseconds lifetime_;
    std::mutex lock_;
    std::deque<Sent> sent_;
  };

  explicit OwnKeystrokes(Clock clock = &std::chrono::steady_clock::now,
                         std::chrono::milliseconds lifetime = std::chrono::seconds(2));

  // A watcher of the keys noted from now on; it stops receiving them once dropped.
  std::shared_ptr<Watch> watch();
  // Called before the key event is sent.
  void note(unsigned keycode, bool down);

 private:
  std::shared_ptr<const Clock> clock_;
  std::chrono::milliseconds lifetime_;
  std::mutex lock_;
  std::vector<std::weak_ptr<Watch>> watches_;
};

}  // namespace base
