#pragma once
// Counts the requests of one core kind that any client sends to the X server between the recorder's
// construction and stop(), through the RECORD extension. Include it after Xlib's headers.
#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <thread>

class XRequestRecorder {
 public:
  explicit XRequestRecorder(int request) : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = static_cast<unsigned char>(request);
    range->core_requests.last = static_cast<unsigned char>(request);
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    // The data connection blocks until the context is disabled, delivering what it recorded on the way.
    thread_ = std::thread(
        [this] { XRecordEnableContext(data_, context_, &XRequestRecorder::note, reinterpret_cast<XPointer>(this)); });
    // Recording starts once the server has enabled the context on the other connection.
    XRecordState* state = nullptr;
    while (!XRecordGetContext(control_, context_, &state) || !state->enabled) {
      if (state) XRecordFreeState(state);
      state = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XRecordFreeState(state);
  }
  ~XRequestRecorder() {
    stop();
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  XRequestRecorder(const XRequestRecorder&) = delete;
  XRequestRecorder& operator=(const XRequestRecorder&) = delete;

  // Ends the recording; answers how many requests it saw.
  int stop() {
    if (thread_.joinable()) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      thread_.join();
    }
    return seen_;
  }

 private:
  static void note(XPointer self, XRecordInterceptData* data) {
    if (data->category == XRecordFromClient) ++reinterpret_cast<XRequestRecorder*>(self)->seen_;
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  std::thread thread_;
  int seen_ = 0;
};
