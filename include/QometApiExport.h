// Symbol export for the two client libraries. Everything is built with hidden visibility; only
// declarations marked QOMET_API are exported from qomettraderapi and qometmduserapi.
#ifndef QOMET_API_EXPORT_H
#define QOMET_API_EXPORT_H

#if defined(__GNUC__)
#define QOMET_API __attribute__((visibility("default")))
#else
#define QOMET_API
#endif

#endif
