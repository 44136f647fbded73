// Collects what the driver reports through err, by installing a sink in the
// host library stand-in for the lifetime of the object.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct CapturedMessage {
  int32_t level;
  std::string text;
  bool operator==(const CapturedMessage& other) const { return level == other.level && text == other.text; }
};

class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  std::vector<CapturedMessage> messages() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  static void sink(int32_t level, const char* text, void* context);
  mutable std::mutex lock_;
  std::vector<CapturedMessage> messages_;
};

// gtest prints a message as {level, "text"}.
void PrintTo(const CapturedMessage& message, std::ostream* out);
