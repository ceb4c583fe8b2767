#pragma once

#include <string>
#include <string_view>

#include "lib/kit/errors/error.h"
#include "logger/writer.h"

namespace zendor::logger {

// Writes all of data to the descriptor, looping on partial writes and
// interrupts. The error reads "write <name>: <reason>".
kit::errors::Error WriteAll(int fd, std::string_view name, std::string_view data);

// Each entry in one write(2) (more only when the kernel takes part of it).
// Does not own the descriptor.
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  kit::errors::Error Write(std::string_view entry) override {
    return WriteAll(fd_, name_, entry);
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace zendor::logger
