#include "config/settings.h"

namespace ostrel {

const std::array<KeywordRow, kKeywordCount>& keywordTable() {
  static const std::array<KeywordRow, kKeywordCount> table{{
      {"ADDRESS", ValueKind::kAddress},
      {"OUTBOUND", ValueKind::kPath},
      {"PKTDIR", ValueKind::kPath},
      {"LOG", ValueKind::kPath},
      {"SHOWDESC", ValueKind::kNumber},
      {"REPORT", ValueKind::kPath},
      {"KILLEDINFO", ValueKind::kPath},
      {"FLAG", ValueKind::kPath},
      {"PASSWORDLST", ValueKind::kPath},
      {"BOXES", ValueKind::kPath},
      {"ECHOLIST", ValueKind::kPath},
      {"FECHOLIST", ValueKind::kPath},
      {"NOTIFYSYSOP", ValueKind::kYesNo},
      {"CLEARNOTEXIST", ValueKind::kYesNo},
      {"CLEARSENT", ValueKind::kYesNo},
      {"NOKILLMODE", ValueKind::kYesNo},
      {"SHOWDESCNOKILL", ValueKind::kYesNo},
      {"SHOWTOTAL", ValueKind::kYesNo},
      {"SORTLINKS", ValueKind::kYesNo},
      {"STOREEMPTYLO", ValueKind::kYesNo},
      {"STOREEMPTYOUT", ValueKind::kYesNo},
      {"USEBOLD", ValueKind::kYesNo},
      {"USETEARLINE", ValueKind::kYesNo},
      {"KILLLOSTTICS", ValueKind::kYesNo},
      {"USECREATIME", ValueKind::kYesNo},
      {"SHOWCONFIG", ValueKind::kYesNo},
      {"CONLOG", ValueKind::kYesNo},
      {"MAXPAUSE", ValueKind::kNumber},
      {"ATTIC", ValueKind::kPath},
      {"STATUSFILE", ValueKind::kPath},
  }};
  return table;
}

}  // namespace ostrel
