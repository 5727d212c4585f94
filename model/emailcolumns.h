// Model layer: the columns of the table "email", in the order of its stored schema. The table
// defines itself from EmailColumns::all; the record and the mail view read and write through
// the same constants.
#pragma once

#include "persistence/column.h"

#include <array>
#include <string_view>

namespace EmailColumns {

inline constexpr std::string_view primaryKey = "emailid";

inline constexpr OVColumn userid{"userid", "integer"};
inline constexpr OVColumn accountid{"accountid", "integer"};
inline constexpr OVColumn headers{"headers", "text"};
inline constexpr OVColumn body{"body", "longtext"};
inline constexpr OVColumn fromF{"fromF", "text"};
inline constexpr OVColumn subjectF{"subjectF", "text"};
inline constexpr OVColumn dateF{"dateF", "datetime"};
inline constexpr OVColumn downloaded{"downloaded", "datetime"};
inline constexpr OVColumn trashdate{"trashdate", "datetime"};
inline constexpr OVColumn toF{"toF", "text"};
inline constexpr OVColumn score{"score", "integer"};
inline constexpr OVColumn status{"status", "integer"};
inline constexpr OVColumn violations{"violations", "text"};
inline constexpr OVColumn uid{"uid", "varchar(255)"};
inline constexpr OVColumn size{"size", "double"};
inline constexpr OVColumn online{"online", "boolean"};
inline constexpr OVColumn deleted{"deleted", "boolean"};
inline constexpr OVColumn deliver{"deliver", "boolean"};
inline constexpr OVColumn retrieved{"retrieved", "boolean"};
inline constexpr OVColumn large{"large", "boolean"};
inline constexpr OVColumn quarantined{"quarantined", "boolean"};
inline constexpr OVColumn file{"file", "text"};
inline constexpr OVColumn windowposition{"windowposition", "text"};
inline constexpr OVColumn folder{"folder", "integer"};
inline constexpr OVColumn folderProcessed{"folderProcessed", "integer"};
inline constexpr OVColumn smtpServer{"smtpServer", "integer"};
inline constexpr OVColumn goodtokens{"goodtokens", "text"};
inline constexpr OVColumn spamtokens{"spamtokens", "text"};

inline constexpr std::array all{userid,      accountid,  headers,        body,      fromF,
                                subjectF,    dateF,      downloaded,     trashdate, toF,
                                score,       status,     violations,     uid,       size,
                                online,      deleted,    deliver,        retrieved, large,
                                quarantined, file,       windowposition, folder,    folderProcessed,
                                smtpServer,  goodtokens, spamtokens};

// Computed columns: read through EmailRecordCore::field, never stored. Reading "online" is
// computed too, while writing it stores the value.
inline constexpr std::string_view calcDeliver = "calc_deliver";
inline constexpr std::string_view calcOnline = "calc_online";
inline constexpr std::string_view deleteFlag = "delete";

} // namespace EmailColumns
