// xqtrack: the configuration store (32 channel records) and its file.
#ifndef XQTRACK_XQCONFIG_H
#define XQTRACK_XQCONFIG_H

#include <cstdint>

#include "XQPlatform.h"
#include "XQRecords.h"

// Holds a table of 32 records, or none (empty). The file has a 16-byte header
// (magic 0x38259311, version, count, reserved) and count records; it is always
// written as version 0x1001 with 32 records (2448 bytes). Old 16-record files
// (version 0x1000) are read and upgraded. No two stores share a table.
//
// A pointer from GetConfig stays valid until this store's next Create,
// Destroy or assignment, or its destruction; SetDefault, Copy and CopyCamera
// write into the table in place. The store takes no lock.
class XQ_API CXQConfig {
 public:
  CXQConfig();
  explicit CXQConfig(const CXQConfig* other);  // a copy of other's table (empty if other is null or empty)
  CXQConfig(const CXQConfig& other);
  CXQConfig& operator=(const CXQConfig& other);
  virtual ~CXQConfig();

  // Loads the file; on any failure the store is empty afterwards.
  int Create(XQString path);
  // Writes the whole table in the current layout. The new file is written
  // beside the old one, flushed, and replaces it in one step, so that a
  // failure never loses the previous file; any error gives 0.
  int Save(XQString path);
  void Destroy();
  int SetDefault();
  tagXQ_CONFIG* GetConfig(uint32_t index);
  const tagXQ_CONFIG* GetConfig(uint32_t index) const;
  int Copy(const CXQConfig* other);
  // 0 when the tables are equal or either store is empty, 1 when they differ.
  int Compare(const CXQConfig* other) const;
  int CopyCamera(int source, int destination);
  int IsCreated() const;
  // Hands out a new 1232-byte image of records 0-15 in the old layout (first
  // word 0, version 0x1000, count 0). The caller owns it and releases it with
  // delete[] or FreeBuffer. size is 1232 in every case.
  int ReadAs16Channel(unsigned char*& buffer, int& size) const;
  static void FreeBuffer(unsigned char* buffer);
  // Merges the source file's records into the destination file, which must
  // exist and load; 0 also when the destination cannot be saved.
  int Update(const XQString& source, const XQString& destination);

 private:
  tagXQ_CONFIG* m_table;   // 32 records, owned; null when empty
  uint32_t m_header[4];    // header of the file that Create read last
};

#endif  // XQTRACK_XQCONFIG_H
