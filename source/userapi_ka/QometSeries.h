// The sequence series a connection to a front carries: requests and their replies on 1 (dialog)
// and 4 (query), the topics on 2 (private) and 3 (public). Packages sent outside any series carry
// 0. The engine and the test front both number by these.
#ifndef QOMET_USERAPI_KA_QOMETSERIES_H
#define QOMET_USERAPI_KA_QOMETSERIES_H

#include "QometMoxlDataType.h"

const WORD QOMET_SERIES_NONE = 0;  // a package that no subscriber took
const WORD QOMET_SERIES_DIALOG = 1;
const WORD QOMET_SERIES_PRIVATE = 2;
const WORD QOMET_SERIES_PUBLIC = 3;
const WORD QOMET_SERIES_QUERY = 4;

#endif  // QOMET_USERAPI_KA_QOMETSERIES_H
