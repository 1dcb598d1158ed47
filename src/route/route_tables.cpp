// The rule tables: their counts, their names and their release.
#include "route/route_tables.h"

#include <string_view>
#include <vector>

#include "text/charset.h"

namespace halvek {
namespace {

template <typename T>
void Release(std::vector<T>& v) {
  // Swapping with an empty temporary gives the storage back when the temporary dies; clear() would
  // keep the capacity.
  std::vector<T>().swap(v);
}

}  // namespace

void CountRules(RouteHeader& header, const RouteTables& t) {
  t.ForEachTable([&header]<typename Rule>(const std::vector<Rule>& table) {
    header.count<Rule>() = static_cast<uint16_t>(table.size());
  });
}

bool AnyUnicodeName(const RouteTables& tables) {
  bool any = false;
  ForAllNames(tables, [&](std::string_view name) {
    // ForAllNames cannot be stopped early, so after the first hit the remaining names are visited
    // but not scanned.
    if (!any && !IsAscii(name)) any = true;
  });
  return any;
}

void FreeRouteTables(RouteTables& t) {
  t.ForEachTable([](auto& table) { Release(table); });
}

}  // namespace halvek
