// Where an encoder's bytes go: the PNG writers and the page and sheet
// writers write to a ByteSink, and the file layer's AtomicFile (a temporary
// put in place whole) is the one the program uses, so an encoder knows
// nothing of files, folders or their commit.
#pragma once

#include <cstddef>
#include <string>

namespace kit {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends all n bytes; throws kit::Error naming the sink.
  virtual void write(const void* data, std::size_t n) = 0;
  // After the last byte: nothing more is written (a file is flushed and
  // closed; its owner puts it in place).
  virtual void close() = 0;
  // What messages name it: a file's path.
  virtual std::string sink_name() const = 0;
};

}  // namespace kit
