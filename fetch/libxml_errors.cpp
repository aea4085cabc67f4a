/*
 * Saves and restores libxml2's handler together with its context, so nested instances must end in
 * reverse order.
 */
#include "fetch/libxml_errors.h"

namespace quillan {
namespace {

void Nowhere(void*, xmlErrorPtr) {}

}  // namespace

LibxmlErrors::LibxmlErrors(xmlStructuredErrorFunc report, void* context)
    : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
  // A null handler would bring back libxml2's default printing.
  xmlSetStructuredErrorFunc(context, report ? report : Nowhere);
}

LibxmlErrors::~LibxmlErrors() {
  xmlSetStructuredErrorFunc(context_, handler_);
}

}  // namespace quillan
