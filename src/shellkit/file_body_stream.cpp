/*
 * Wraps a shared file body in a GObject input stream whose class overrides the read and finalize
 * functions. Creation makes the object with no body and then attaches one; each read is passed on
 * to that body, and finalisation gives up the stream's share of it.
 */
#include "shellkit/file_body_stream.h"

namespace {

struct VelmarFileBodyStream {
  GInputStream parent;
  // A raw pointer to a heap-allocated shared_ptr, because GObject allocates the instance itself
  // and runs no C++ constructors or destructors on it.
  std::shared_ptr<shellkit::web::FileBody>* body;
};

struct VelmarFileBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VelmarFileBodyStream, velmar_file_body_stream, G_TYPE_INPUT_STREAM)

gssize read_body(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<VelmarFileBodyStream*>(stream);
  auto got = (*self->body)->read(static_cast<char*>(buffer), count);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
    return -1;
  }
  // A result of 0 tells GIO that the stream has ended.
  return static_cast<gssize>(got.value());
}

void finalize_body(GObject* object) {
  auto* self = reinterpret_cast<VelmarFileBodyStream*>(object);
  delete self->body;
  self->body = nullptr;
  G_OBJECT_CLASS(velmar_file_body_stream_parent_class)->finalize(object);
}

void velmar_file_body_stream_class_init(VelmarFileBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize_body;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_body;
}

void velmar_file_body_stream_init(VelmarFileBodyStream* self) { self->body = nullptr; }

}  // namespace

namespace shellkit {

GInputStream* file_body_stream_new(std::shared_ptr<web::FileBody> body) {
  auto* stream = static_cast<VelmarFileBodyStream*>(g_object_new(velmar_file_body_stream_get_type(), nullptr));
  stream->body = new std::shared_ptr<web::FileBody>(std::move(body));
  return G_INPUT_STREAM(stream);
}

}  // namespace shellkit
