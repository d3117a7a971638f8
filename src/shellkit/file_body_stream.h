#pragma once
// A GInputStream over an answer's FileBody: WebKit pulls the answer in blocks as it sends it.
#include "shellkit/web/file_body.h"

#include <gio/gio.h>

#include <memory>

namespace shellkit {

// A new reference; the stream keeps the body alive until it is finalised.
GInputStream* file_body_stream_new(std::shared_ptr<web::FileBody> body);

}  // namespace shellkit
