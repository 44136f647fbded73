/*
 * Collects driver messages through a static sink that gets the object back from its context
 * pointer; one mutex guards the list, and readers receive copies.
 */
#include "support/message_capture.h"

#include <ostream>

#include "tamvex.h"

MessageCapture::MessageCapture() { tamvexSetSink(&MessageCapture::sink, this); }

// Detaches the sink while the members still exist, since it holds a raw pointer to this object.
MessageCapture::~MessageCapture() { tamvexSetSink(nullptr, nullptr); }

void MessageCapture::sink(int32_t level, const char* text, void* context) {
  auto* self = static_cast<MessageCapture*>(context);
  const std::lock_guard<std::mutex> hold(self->lock_);
  self->messages_.push_back({level, text});
}

std::vector<CapturedMessage> MessageCapture::messages() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return messages_;
}

std::vector<std::string> MessageCapture::texts() const {
  std::vector<std::string> result;
  // messages() takes the lock itself; holding lock_ here too would deadlock, as std::mutex is not
  // recursive.
  for (const auto& message : messages()) result.push_back(message.text);
  return result;
}

void MessageCapture::clear() {
  const std::lock_guard<std::mutex> hold(lock_);
  messages_.clear();
}

void PrintTo(const CapturedMessage& message, std::ostream* out) {
  *out << "{" << message.level << ", \"" << message.text << "\"}";
}
