// Where libxml2's reports go that no parser takes. Its decoder (a byte the
// document's charset cannot read) and its I/O layer know no parser: they
// report to the thread's own error handler, whose default writes on
// standard error ("encoding error : input conversion failed ..."), lines a
// sysop would read among fetch's own. While a LibxmlErrors lives, those
// reports on this thread go to `report` instead, or nowhere; the handler
// before it is put back when it ends.
#pragma once

#include <libxml/xmlerror.h>

namespace quillan {

class LibxmlErrors {
 public:
  explicit LibxmlErrors(xmlStructuredErrorFunc report = nullptr, void* context = nullptr);
  ~LibxmlErrors();
  LibxmlErrors(const LibxmlErrors&) = delete;
  LibxmlErrors& operator=(const LibxmlErrors&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

}  // namespace quillan
