#pragma once
// Values made once per key and shared, up to a bound: beyond it every kept value goes and is made again on
// demand. For values that are costly to make and never change under their key (the key names everything they
// are made from), read from many threads at once.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace tavrio {

template <class Key, class Value>
class KeptValues {
 public:
  explicit KeptValues(std::size_t bound) : bound_(bound) {}

  // The value of the key, made with `make` (which answers a Value) when none is kept. `make` runs outside the
  // lock: two threads may make the same value at once, and both are right.
  template <class Make>
  std::shared_ptr<const Value> find_or_make(const Key& key, Make&& make) {
    {
      const std::lock_guard lock(mutex_);
      if (const auto it = values_.find(key); it != values_.end()) return it->second;
    }
    auto value = std::make_shared<const Value>(make());
    const std::lock_guard lock(mutex_);
    if (values_.size() >= bound_) values_.clear();
    values_.insert_or_assign(key, value);
    return value;
  }

 private:
  const std::size_t bound_;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<const Value>> values_;
};

}  // namespace tavrio
