// An in-memory registry for native tests: keys by root and path (paths
// compared case-insensitively, as Windows does), values in the order they
// were set, per-key refusal of access masks and of value enumeration, and a
// log of every open attempt. Installed for the lifetime of the object.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace qv::test {

class FakeRegistry final : public platform::Registry {
 public:
  struct Value {
    std::string name;
    uint32_t type = 0;
    std::string data;
  };
  struct Key {
    std::vector<Value> values;
    std::set<uint32_t> refusedAccess;  // OpenKey with one of these masks fails with 5 (access denied)
    bool countFails = false;           // QueryValueCount fails
    std::set<uint32_t> failingIndexes; // EnumValueName fails at these indexes
  };
  struct OpenCall {
    platform::RegKey root;
    std::string subKey;
    uint32_t access;
  };

  FakeRegistry();
  ~FakeRegistry() override;
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  // Creates the key (and returns it) when it is missing.
  Key& AddKey(platform::RegKey root, const std::string& subKey);
  void SetValue(platform::RegKey root, const std::string& subKey, const std::string& name, uint32_t type,
                const std::string& data);

  const std::vector<OpenCall>& OpenCalls() const { return openCalls_; }
  // Keys opened and not yet closed.
  int OpenHandleCount() const { return static_cast<int>(handles_.size()); }

  long OpenKey(platform::RegKey root, const char* subKey, uint32_t access, platform::RegKey* opened) override;
  long QueryValue(platform::RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) override;
  long QueryValueCount(platform::RegKey key, uint32_t* count) override;
  long EnumValueName(platform::RegKey key, uint32_t index, char* name, uint32_t* size) override;
  long CloseKey(platform::RegKey key) override;

 private:
  using Path = std::pair<platform::RegKey, std::string>;  // path lower-cased
  static Path MakePath(platform::RegKey root, const std::string& subKey);
  Key* Find(platform::RegKey handle);

  std::map<Path, Key> keys_;
  std::map<platform::RegKey, Path> handles_;
  platform::RegKey nextHandle_ = 0x1000;
  std::vector<OpenCall> openCalls_;
};

}  // namespace qv::test
