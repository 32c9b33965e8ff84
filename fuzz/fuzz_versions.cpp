// The version list as the server sends it: split into lines, then every tab
// and row built as the window would. Whatever the bytes, each row's title
// line lies inside the list and the notes of every row can be read.
#include "update/VersionList.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
  VersionList list;
  list.setLines(VersionList::SplitLines(bytes));
  for (const bool beta : {false, true}) {
    for (const QString& tab : list.Tabs(beta)) {
      for (const VersionRow& row : list.Rows(tab, beta)) {
        if (row.titleLine < 0 || row.titleLine > list.lines().size())
          std::abort();
        list.Notes(row.titleLine);
        list.FileUrl(row.titleLine);
      }
    }
  }
  return 0;
}
