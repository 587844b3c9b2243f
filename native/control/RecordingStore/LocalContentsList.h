// The recordings of one record folder, by number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends the numbers of the folder's recordings ("rec<N>.xml") in listing
// order; returns the list's size.
int GetContentsListWithFilePath(const char* folder, std::vector<int64_t>* list);

class LocalContentsList {
 public:
  LocalContentsList() = default;
  virtual ~LocalContentsList() = default;

  virtual void dealloc();
  // Lists the folder; false for a null folder.
  virtual bool setPath(const char* folder);
  virtual const char* getPath();
  // Number of recordings, -1 before a successful setPath.
  virtual int getSize();
  // The number at that index, -1 when out of range or not ready.
  virtual int64_t getProgramNo(int index);
  // "<folder>/rec<N>.xml"; -1 without an out-length, a folder or room.
  virtual int getUrl(int64_t number, char* buffer, size_t size, size_t* length);
  virtual bool isContain(int64_t number);

 private:
  bool ready_ = false;
  std::string folder_;
  std::vector<int64_t> numbers_;
};
