// The retrieval answers: the JSON reader and the builders of the obligations, liabilities and
// payments trees. An answer they cannot read must end in an exception the call reports, never a
// crash; what they build must fit the table.
#include <stdexcept>

#include "FuzzSupport.h"
#include "api/core/LiabilitiesModel.h"
#include "api/core/ObligationsModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ApiJson json;
  try {
    json = ParseApiJson(fuzz::bytes(data, size));
  } catch (const std::exception &) {
    return 0;
  }
  try {
    const int maxRows = 50;
    const ObligationsView v = BuildObligations(json, maxRows);
    fuzz::check(int(v.rows.size()) <= maxRows, "the obligation rows fit the table");
    int nodes = 0;
    for (const ResultNode &n : v.nodes) nodes += NodeCount(n);
    fuzz::check(v.leftOut >= 0, "obligations left out are counted");
    (void)nodes;
  } catch (const std::exception &) {
  }
  for (auto build : {&BuildLiabilities, &BuildPayments}) {
    try {
      (void)build(json, QLocale(QLocale::English, QLocale::UnitedKingdom));
    } catch (const std::exception &) {
    }
  }
  if (json.is_object())
    for (auto it = json.begin(); it != json.end(); ++it) (void)JsonText(it.value());
  return 0;
}
