/* The one table of result codes: every code the SDK returns, and the error
 * numbers the panel itself sends back (passed through as positive results by
 * ControlDevice, GetDeviceParam and SetDeviceParam, and negated by a refused
 * session open). The VANT_E_ and VANT_PANEL_ constants below are made of it,
 * talven.h's ERR_ names are defined by them, VantErrorText() gives its texts,
 * and docs/error-codes.md shows it (a test keeps the three in agreement).
 * Where a layer returns a code with a meaning of its own, the "returned by"
 * column names the layer and that meaning.
 *
 * VANT_RESULT_CODES(X) calls X(code, NAME, "meaning", "returned by") once per code. */
#ifndef VANTSDK_RESULT_CODES_H
#define VANTSDK_RESULT_CODES_H

/* Each row is X(code, NAME, meaning, returned-by), and the text arguments are runs of adjacent
   string literals that the compiler joins into one literal each. Every row except the last ends in
   a backslash, so a new row needs the previous row's backslash too. NAME becomes an enumerator
   below, so a repeated name fails to compile. Several negative codes mirror a panel number from
   VANT_PANEL_CODES: panel 21 is -21, panel 32 is -32, and panels 98 and 99 are -98 and -99. Panel
   101 at session open is -97, because -101 already means UNKNOWN_FIELD. */
#define VANT_RESULT_CODES(X)                                                                                      \
    X(0, OK, "success", "every function")                                                                         \
    X(-1, REFUSED, "the panel refused a write, count or delete with error byte 0 (a refusal never reports success)", \
      "table operations; network reconfiguration: a refusal with error byte 0, or a datagram that did "           \
      "not go out; GetRTLog and VantGetRTLog: a null or unknown handle; file operations: a host file "            \
      "that cannot be opened, read or written; base64_encode and base64_decode: a missing argument, a "           \
      "text too long or not Base64")                                                                              \
    X(-2, NO_ANSWER,                                                                                              \
      "no answer: the panel did not reply within the attempts, the link is gone, or the transport reported a "     \
      "socket error",                                                                                             \
      "every device operation, the protocol layer")                                                               \
    X(-3, OUT_OF_MEMORY, "out of memory in the protocol layer",                                                   \
      "protocol layer; real-time log: no work area for the text; GetAttLogFileData: no memory for the "           \
      "file's contents")                                                                                          \
    X(-4, DECOMPRESS, "LZO1X decompression failed or gave another length than announced", "bulk transfer")        \
    X(-5, DATA_TOO_LONG, "the panel sent more data than it announced", "bulk transfer")                           \
    X(-9, CRC_MISMATCH, "CRC-32 mismatch of a bulk transfer, or the panel refused the upload's bind request",      \
      "bulk transfer, ConnectExt")                                                                                \
    X(-11, REFUSED_ARGUMENT,                                                                                      \
      "GetVantSDKVersion without a buffer; GetStructRTLog without a buffer or with a negative size; "             \
      "SetDeviceParam with \"ComPwd=\" on a panel that derives its password (use SetDeviceCommPwd)",              \
      "GetVantSDKVersion, GetStructRTLog, SetDeviceParam")                                                        \
    X(-13, DERIVED_KEY_REQUIRED,                                                                                  \
      "derived-key authentication required but not completed; by broadcast: a secured panel's request already "   \
      "holds \"ComPwd=\", a plain-form request without \"MAC=\", or a password change for a panel the latest "     \
      "search did not list as secured with its password-change flag (nothing sent)",                              \
      "session open, network reconfiguration")                                                                    \
    X(-14, PASSWORD_MISSING, "by broadcast: a secured panel and no password given (nothing sent)",                \
      "network reconfiguration")                                                                                  \
    X(-21, REQUEST_MALFORMED,                                                                                     \
      "the panel refused a table request as malformed (its error 21): a field given twice, or a request too "      \
      "short, too long or not in its format",                                                                     \
      "table operations")                                                                                         \
    X(-32, KEY_FIELD_MISSING, "the panel refused a write without the table's key field (its error 32)",          \
      "table operations")                                                                                         \
    X(-97, DEVICE_101,                                                                                            \
      "the panel refused the session with error 101; from ModifyIPAddressEx and TALVEN_BROADCASTTRAVERSALIPEX: the " \
      "panel refused the change's password or signature (its error 101)",                                         \
      "session open, ModifyIPAddressEx, TALVEN_BROADCASTTRAVERSALIPEX")                                           \
    X(-98, KEY_FORM_REFUSED, "the panel refused the comm key in this form (authentication with the area letter)", \
      "session open")                                                                                             \
    X(-99, PASSWORD_REFUSED, "the panel refused the password or key", "session open")                             \
    X(-100, MISSING_ARGUMENT,                                                                                     \
      "missing argument (null text), Disconnect of a null or unknown handle, table name not in the schema; at "   \
      "session open: the panel asks for the area code",                                                           \
      "every function, session open")                                                                             \
    X(-101, UNKNOWN_FIELD, "a field name that the table's schema does not list",                                \
      "record conversions, tables; ModifyIPAddress and ModifyPassword: the panel's error 101, a wrong "           \
      "password or signature; ProcessBackupDataExt: a field pair without \"=\" or a usable name")                 \
    X(-102, ITEM_COUNT, "a record line with another number of items than the first line",                         \
      "record conversions, tables")                                                                               \
    X(-103, ITEM_NAME, "a record line that names another field than the first line at the same place",           \
      "record conversions, tables")                                                                               \
    X(-104, RT_LOG_LAYOUT,                                                                                        \
      "a real-time log reply that is not a whole number of records of the panel's layout (the reply stays in "    \
      "the buffer)",                                                                                              \
      "real-time log")                                                                                            \
    X(-105, BAD_VALUE,                                                                                            \
      "a record block that is malformed (a length runs past its end) or a value over its type's limit; a count "  \
      "reply shorter than 4 bytes",                                                                               \
      "record conversions, tables, real-time log; ProcessBackupData and ProcessBackupDataExt: a length "          \
      "or header past the end, a field size past its type's limit")                                               \
    X(-106, NOT_PARSABLE,                                                                                         \
      "out of memory, a text that cannot be parsed, a block over 32 MiB, more than 255 fields or conditions, a "  \
      "B/b value that is not Base64; from ConnectExt, a connection string with an unknown or missing protocol "    \
      "(case-sensitive: \"tcp\" is not \"TCP\"), a network port that is not a number from 1 to 65535, or a "       \
      "time-out that is not a number",                                                                            \
      "every function")                                                                                           \
    X(-107, NO_DESCRIPTION,                                                                                       \
      "the panel's data description could not be read while connecting: no answer or a refusal (a CRC, offset or " \
      "length fault of its transfer gives that code instead)",                                                    \
      "ConnectExt; ProcessBackupData and ProcessBackupDataExt: a record size, field list or field text "          \
      "that cannot be used")                                                                                      \
    X(-108, BAD_OPTION, "GetDeviceData options other than empty or \"NewRecord\"", "GetDeviceData")               \
    X(-109, BAD_CHUNK_OFFSET, "a chunk reply for another offset than requested", "bulk transfer, ConnectExt")     \
    X(-112, TOO_LONG,                                                                                             \
      "a text or buffer too long or too small: a request or result that does not fit the caller's buffer, or a "  \
      "value over its documented length; from ConnectExt: a data description over 65,536 bytes, or whose first "  \
      "line is over 4,096",                                                                                       \
      "every function")                                                                                           \
    X(-113, UNKNOWN_TABLE_ID, "a record block whose table id is not in the schema", "record conversions, tables") \
    X(-114, NO_FIELDS, "a record block with no fields", "record conversions, tables")                             \
    X(-115, UNKNOWN_FIELD_ID, "a record block with a field id that the table lacks", "record conversions, tables") \
    X(-116, CHUNK_REFUSED, "a chunk request or a real-time log poll answered with another reply than 200",       \
      "bulk transfer, real-time log")                                                                             \
    X(-117, BULK_MALFORMED,                                                                                       \
      "malformed announced reply: an announcement shorter than 17 bytes, a negative length, a chunk size of 4 or " \
      "less or one that would take more than 65,536 chunk requests, a chunk reply shorter than 4 bytes, or a "     \
      "fetch that ended short",                                                                                   \
      "bulk transfer")                                                                                            \
    X(-118, INVALID_ARGUMENT, "a negative length or offset, or a null pointer where one is needed",              \
      "protocol layer")                                                                                           \
    X(-119, INVALID_SESSION, "a null, closed or foreign session record", "protocol layer")                        \
    X(-120, COMM_KEY, "the comm key could not be derived from the password (the security helper failed); "       \
      "nothing is sent with an empty key",                                                                        \
      "session open, SetDeviceCommPwd")                                                                           \
    X(-125, DISCOVERY_SECURITY,                                                                                   \
      "by broadcast: the security helper could not sign or encrypt the request (VANTSDK_SITE_KEY missing or "     \
      "malformed); nothing sent",                                                                                 \
      "network reconfiguration")                                                                                  \
    X(-201, LIBRARY_MISSING, "a transport or the area-code library could not be loaded",                          \
      "session open, discovery; Base64WriteToBMP: an image text without usable width, height or pixel "           \
      "data")                                                                                                     \
    X(-202, ENTRY_POINT_MISSING, "a transport lacks one of its required entry points",                            \
      "session open, discovery; SearchDevice, SearchDevice2 and SearchDeviceEx: a communication type no "         \
      "transport serves")                                                                                         \
    X(-203, TRANSPORT_INIT, "discovery could not open its transport", "discovery")                                \
    X(-206, NULL_HANDLE, "null or unknown device handle (when VantLastError has no negative code to report)",     \
      "every device operation")                                                                                   \
    X(-207, HANDLE_BUSY, "the handle's lock was not obtained within 15000 ms", "every device operation")          \
    X(-10053, SOCKET_ABORTED, "socket error: connection aborted", "transports, ConnectExt")                       \
    X(-10054, SOCKET_RESET, "socket error: connection reset by the panel", "transports, ConnectExt")              \
    X(-10060, SOCKET_TIMED_OUT, "socket error: timed out", "transports, ConnectExt")                              \
    X(-10061, SOCKET_REFUSED, "socket error: connection refused (nothing listens at that address and port)",     \
      "transports, ConnectExt")                                                                                   \
    X(-10065, SOCKET_HOST_UNREACHABLE, "socket error: host unreachable", "transports, ConnectExt")

/* Socket errors outside the named ones: Winsock numbering, -11004 to -10004. */
#define VANT_SOCKET_ERROR_LOW (-11004)
/* LOW is the more negative end, so a code is in range when LOW <= code <= HIGH, bounds included.
   The five named socket codes, -10053 to -10065, all lie inside it. The parentheses keep an
   expansion such as x-VANT_SOCKET_ERROR_HIGH as x-(-10004); without them it would read as
   x--10004, which the compiler parses as a decrement. */
#define VANT_SOCKET_ERROR_HIGH (-10004)

/* The panel's own error numbers (the byte after reply 201).
 * VANT_PANEL_CODES(X) calls X(number, NAME, "meaning") once per number. */
#define VANT_PANEL_CODES(X)                                                                                       \
    X(13, AUTH_NEEDED, "authenticate first (or: this panel needs the comm key)")                                  \
    X(20, UNKNOWN_COMMAND, "the panel does not know the command")                                                  \
    X(21, MALFORMED, "the request is too short, too long or not in its format")                                   \
    X(22, BAD_FILE_NAME, "the file name is not allowed (it would leave the panel's files folder)")                \
    X(23, NO_SUCH_FILE, "the panel has no such file")                                                             \
    X(24, STORAGE, "the panel's storage failed")                                                                  \
    X(25, UNKNOWN_OPERATION, "the panel lacks this control operation")                                            \
    X(26, BULK_ORDER, "a chunk, bind or fetch outside a transfer or out of range")                                \
    X(27, SESSION, "the request names another session")                                                           \
    X(28, TOO_LARGE, "the data are larger than the panel takes or a host can be sent")                            \
    X(29, CHECKSUM, "the upload's CRC-32 does not match")                                                         \
    X(30, NO_TABLE, "the panel has no table with this id")                                                        \
    X(31, NO_FIELD, "the table has no field with this id")                                                        \
    X(32, NO_KEY, "a write to a keyed table without its key field")                                               \
    X(33, BAD_CONDITION, "a read condition the panel cannot apply")                                               \
    X(98, USE_AREA_FORM, "comm key refused in this form: authenticate with the area letter")                     \
    X(99, PASSWORD_REFUSED, "wrong password or key")                                                              \
    X(100, AREA_NEEDED, "authenticate with the area code")                                                        \
    X(101, SESSION_REFUSED, "the panel refuses the session")                                                      \
    X(102, AREA_REFUSED, "wrong area code")

/* The constants of both tables, for C and C++ alike. */
/* VANT_E_NO_ANSWER (-2) and the rest: every result code by name. */
enum VantResultCode {
/* VANT_E_ is pasted onto NAME, and the meaning and source arguments are dropped. The code is
   parenthesised, so row (-2, NO_ANSWER, ...) yields "VANT_E_NO_ANSWER = (-2),". Each item ends in
   a comma, so the last one leaves a trailing comma, which C99 and C++11 accept in an enum. */
#define VANT_RESULT_ENUM_ITEM(code, name, meaning, source) VANT_E_##name = (code),
    /* The expansion gives one enumerator per row. A repeated value would still compile, because C
       and C++ allow enumerators to share a value, so two rows with the same code would not be
       caught here. The #undef that follows keeps the item macro from leaking to code that includes
       this header. */
    VANT_RESULT_CODES(VANT_RESULT_ENUM_ITEM)
#undef VANT_RESULT_ENUM_ITEM
};

/* VANT_PANEL_MALFORMED (21) and the rest: the panel's own error numbers. */
enum VantPanelCode {
/* VANT_PANEL_ is pasted onto NAME and the meaning is dropped, so row (21, MALFORMED, ...) yields
   "VANT_PANEL_MALFORMED = (21),". These values are the panel's own positive numbers, not the
   negated SDK codes above. */
#define VANT_PANEL_ENUM_ITEM(number, name, meaning) VANT_PANEL_##name = (number),
    /* The panel sends its number as the signed first data byte of reply 201. Every listed number
       is at most 127, so it reads the same whether that byte is taken as signed or unsigned. A
       number above 127 would come out negative when read as signed. */
    VANT_PANEL_CODES(VANT_PANEL_ENUM_ITEM)
#undef VANT_PANEL_ENUM_ITEM
};

#endif
