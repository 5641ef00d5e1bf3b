/*
 * vantsdk.h - the exported API of libvantsdk.so.
 *
 * Every function returns a signed 32-bit result: 0 or a count on success, a
 * negative code on failure (VANT_E_ constants below, VantErrorText, and
 * docs/error-codes.md). No exception
 * crosses this boundary. Texts written into the caller's buffers are counted,
 * not terminated, unless a function says otherwise.
 */
#ifndef VANTSDK_VANTSDK_H
#define VANTSDK_VANTSDK_H

#include <stdint.h>

#include "vantsdk/result_codes.h"

#ifndef VANTSDK_EXPORT
#define VANTSDK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----
 * VANT_E_NO_ANSWER (-2) and the rest, VANT_PANEL_MALFORMED (21) and the rest:
 * the enumerations VantResultCode and VantPanelCode of vantsdk/result_codes.h. */

/* Extension: what a result code means, as a NUL-terminated English text that
 * stays valid for the life of the process. Never null: a socket error without
 * a name gets "socket error from the transport", a positive result (a panel's
 * refusal passed through) the meaning of that panel error number, and any
 * other code "unknown result code". */
VANTSDK_EXPORT const char* VantErrorText(int32_t code);

/* ---- Base64 (standard alphabet, padded, no line breaks) ---- */

/* Encodes length bytes of src into dst and writes a terminating NUL.
 * dst needs 4 * ceil(length / 3) + 1 bytes. Returns the characters written,
 * terminator not counted. */
VANTSDK_EXPORT int32_t base64_encode(const uint8_t* src, uint32_t length, char* dst);

/* Decodes the NUL-terminated text src into dst (no terminator written).
 * Spaces, CR and LF are skipped. dst needs 3 bytes for every 4 significant
 * characters. Returns the bytes written, or -1 for a character outside the
 * alphabet or a "=" that is followed by more data. */
VANTSDK_EXPORT int32_t base64_decode(const char* src, uint8_t* dst);

/* ---- Record conversions (no connection needed) ----
 *
 * A record block is a panel's binary form of table records: table id, field
 * count n, n field ids, then the records, each the n values laid out by the
 * fields' type letters. Result text is the field names joined by "," on the
 * first line, then one line per record with the values joined by ","; every
 * line ends in "\r\n"; B/b values show as Base64, S/s as characters, i and
 * L/l as unsigned decimals. Record lines are the host's form for writing: one
 * record per line, tab-separated name=value items, the first line fixing the
 * fields and their order. The schema text is the table description a panel
 * reports (one "table=id,field=<letter><id>,..." line per table); the caller
 * may keep it from a connection or supply its own.
 *
 * All texts are NUL-terminated and stay the caller's; nothing is retained
 * after a call returns. Codes: -100 missing text argument or table name not
 * in the schema, -101 a record-line name that is not a field of the table,
 * -102 a line with another item count than the first, -103 a line naming
 * another field than the first line at that place (or leaving one out),
 * -105 a value length that runs past the block or past its type's limit
 * (S/B over 65535 bytes, s/b over 255), -106 missing buffer, memory exhausted,
 * a B/b text that is not valid Base64, more than 127 fields or a block over
 * 32 MiB, -112 result text over the capacity (or over 32 MiB), -113 table id
 * of the block not in the schema, -114 field count below 1, -115 a field id
 * of the block not in the table. */

/* Converts the record block in the first length bytes of buffer to result
 * text and copies the text over the start of buffer, without a terminator;
 * bytes after the text keep their contents. There is no capacity argument:
 * buffer must have room for the whole text (at most 33554432 bytes); prefer
 * BufferToProtocolDataEx. schema: the schema text. Returns the number of
 * records (0 or more) or a negative code; on failure buffer is unchanged. */
VANTSDK_EXPORT int32_t BufferToProtocolData(const char* schema, uint8_t* buffer, int32_t length);

/* As BufferToProtocolData, with the size of buffer in capacity: when the text
 * is longer than capacity the result is -112 and buffer is left as it was. */
VANTSDK_EXPORT int32_t BufferToProtocolDataEx(const char* schema, uint8_t* buffer, int32_t length,
                                              int32_t capacity);

/* Writes the record block of the record lines data for the table named
 * table_name (matched without regard to case) into out_buffer and returns its
 * length in bytes, or a negative code; on failure nothing is written. There is
 * no capacity argument: out_buffer must have room for the whole block, and
 * 3 * strlen(data) + 130 bytes always suffice. Nothing is ever written past
 * the block's own length. data with no line gives the 2-byte block of the
 * table id and a field count of 0. */
VANTSDK_EXPORT int32_t ProtocolDataToBuffer(uint8_t* out_buffer, const char* data, const char* schema,
                                            const char* table_name);

/* ---- Connection, handles, errors ----
 *
 * A device handle is an opaque pointer from ConnectExt, valid until
 * Disconnect. A pointer that is not a live handle is answered as a null
 * handle is, never dereferenced; a handle pointer is never given out twice,
 * so one kept after Disconnect never reaches a later connection. Operations on one handle are serialised by
 * its lock (a bounded wait of 15000 ms, then -207).
 *
 * Time-outs. T is the handle's time-out (key "timeout", default 30000 ms,
 * changed by SetParameters); the session's own reads during the open use the
 * same key with a default of 3000 ms (Ts). One exchange reads at most 3 times
 * (2 for the session open 118 and the logins 1 and 123), each read waiting up
 * to its time-out, so when replies are lost an exchange waits at most
 * reads x its time-out, plus pauses of 20 ms a send (40 on USB, 100 ms before
 * an exchange on serial). The longest each call can take when nothing comes
 * back, after at most 15000 ms for the handle's lock:
 *   ConnectExt        the open: 2 x Ts per command (118, 1, 123), 3 x Ts for
 *                     130; then the description read, 3 x 30 x T per exchange
 *                     (90 x T when the panel never sends it: 180 s with
 *                     timeout=2000); then three parameter reads of 3 x T.
 *   GetDeviceData     3 x 30 x T for the read, and again for each chunk and
 *                     the closing 15 of an announced reply.
 *   GetDeviceDataCount 3 x (T + length of the filter block)
 *   SetDeviceParam, SetDeviceCommPwd   3 x T
 *   GetDeviceParam    3 x (T + 2000 over 10 names, + 5000 over 20 names)
 *   ControlDevice     3 x T (operation 103: 3 x max(T, 10000))
 *   SetDeviceData     one packet: 3 x (T + data length); an upload: 3 x its
 *                     upload time-out (at most 2 x PackageSize ms) for the
 *                     announcement, each chunk and the bind, then the closing
 *                     15 with the bulk time-out of 600,000 ms (the panel's
 *                     "gettimeout" on Wi-Fi): up to 3 x 600 s when its reply
 *                     is lost, although every row was written.
 *   DeleteDeviceData  3 x max(120000, 2 x T), or an upload as SetDeviceData.
 *   Disconnect        waits for the calls in flight on the handle, then
 *                     3 x 1000 ms for the end of the session.
 * A reply that arrives after its read gave up is never taken for a later
 * request: it is recognised by its ReplayID and dropped.
 */

/* Opens a connection described by a text such as
 * "protocol=TCP,ipaddress=192.0.2.10,port=4370,timeout=4000,passwd=".
 * Keys: protocol (TCP, UDP, RS232, RS485, USB), ipaddress, port (serial: the
 * device path), deviceid, baudrate, passwd, timeout (ms, default 30000),
 * sendpause (ms after each send). Keys and protocol values are
 * case-sensitive. Returns the handle, or null; *error gets 0 or the failure
 * code, which VantLastError then reports. -106 before anything is opened: a
 * missing or unknown protocol, a port that is not a number of 1..65535 on
 * TCP, UDP or USB (on RS232/RS485 the port is the device path), a timeout that
 * is not a decimal number, or a null error pointer. -120 when the panel wants
 * a derived comm key and it cannot be made. */
VANTSDK_EXPORT void* ConnectExt(const char* parameters, int32_t* error);
/* ConnectExt without the error out-parameter. */
VANTSDK_EXPORT void* Connect(const char* parameters);
/* Ends the session and frees the handle: 0, or -100 for a null or unknown
 * handle. Calls on the handle that start after it get -206; calls still
 * running on it (other threads) end first, and Disconnect waits for them
 * before it frees the handle. */
VANTSDK_EXPORT int32_t Disconnect(void* handle);
VANTSDK_EXPORT int32_t DisconnectEx(void* handle);
VANTSDK_EXPORT int32_t VantDisconnect(void* handle);
/* Takes the key "timeout" (ms) from a comma-separated text; other keys are
 * ignored. 0, -206 null handle, -207 handle busy, -106 text not parsable. */
VANTSDK_EXPORT int32_t SetParameters(void* handle, const char* parameters);
/* The last connection error, else the protocol layer's last error; socket
 * errors (-10061..-10030) are reported as -2. */
VANTSDK_EXPORT int32_t VantLastError(void);
/* Writes the 8 characters "2.2.1.19" (no terminator) and returns 8; -11 for a
 * null buffer; -112 when size is below 8. */
VANTSDK_EXPORT int32_t GetVantSDKVersion(char* buffer, int32_t size);

/* Extension: copies the panel's data description (its table schema text, one
 * table per line, as read at connect) into buffer with a terminator. Returns
 * its length, -100 for a null buffer, -112 when size cannot hold it and its
 * terminator; a null or unknown handle as for the operations below. */
VANTSDK_EXPORT int32_t GetDeviceDescription(void* handle, char* buffer, int32_t size);
/* Extension: what the connection learned of the panel, as a terminated text
 * "LogFormat=N,LogFmt=N,TFEM=N,Timeout=N" (log format 0 none, 1 realtimelog,
 * 2 accessrtlog, 3 accessrtlog2, 4 transaction8Bcard). Returns its length or
 * the codes of GetDeviceDescription. */
VANTSDK_EXPORT int32_t GetDeviceConnectionInfo(void* handle, char* buffer, int32_t size);
/* Extension: progress of the long transfers on a handle (table reads and
 * writes, panel files, real-time logs that come in chunks). After each chunk
 * the function is called on the thread that made the call, with the bytes
 * moved so far and the transfer's total as they travel (compressed where the
 * panel compresses); the last call has done == total (an upload then still
 * waits for the panel's check). Data that come in one reply tell nothing. A
 * null function removes it. Not to be called from within the function (the
 * handle is busy then). 0, or -206 for a null or unknown handle, -207 handle
 * busy. */
typedef void (*VantProgressFn)(void* context, int64_t done, int64_t total);
VANTSDK_EXPORT int32_t VantSetProgress(void* handle, VantProgressFn progress, void* context);

/* ---- Parameters and control ----
 *
 * A null or unknown handle gives VantLastError() when that is negative, else
 * -206. Socket errors are reported as -2 (not by SetDeviceCommPwd).
 */

/* Reads the parameters named in items ("A,B,C") into buffer as a
 * NUL-terminated "A=1,B=2,C=3" text. buffer_size must exceed the length of
 * items (else -112); a reply longer than buffer_size - 1 gives -112 and an
 * empty text. 0 on success, else a negative code or the panel's error. */
VANTSDK_EXPORT int32_t GetDeviceParam(void* handle, char* buffer, int32_t buffer_size, const char* items);
/* Writes "name=value,..." (fewer than 32768 characters, else -112). -11 when
 * the panel derives its password and the text contains "ComPwd=". */
VANTSDK_EXPORT int32_t SetDeviceParam(void* handle, const char* items);
/* Sends control operation op with four parameters (the low byte of each) and
 * an options text of at most 250 characters (else -112). Operation 103 waits
 * at least 10000 ms. */
VANTSDK_EXPORT int32_t ControlDevice(void* handle, int32_t operation, int32_t param1, int32_t param2,
                                     int32_t param3, int32_t param4, const char* options);
/* Changes the panel's communication password (at most 248 characters, else
 * -112). Null handle -206; socket errors are returned as they are. On a panel
 * that derives its password, -120 when the key cannot be made (nothing sent). */
VANTSDK_EXPORT int32_t SetDeviceCommPwd(void* handle, const char* password);

/* ---- Table operations ----
 *
 * Tables and fields are named as the panel's schema names them (see
 * GetDeviceDescription): table names without regard to case, field names
 * with it. Results from -10061 through -10030 are reported as -2. A reply
 * that the panel refuses never gives a result of 0 or more.
 *
 * Values are stored as written or refused with -105 before anything is sent
 * (record lines, count filters, delete keys, read filters): an i, I, L or l
 * value needs a digit after its optional blanks and sign and a magnitude of
 * at most 4294967295 (i, I) or 18446744073709551615 (L, l); an empty value is
 * 0, "-1" is all ones, digits followed by other characters keep their digits.
 * SetDeviceData also refuses an S or s text holding "," or a line break,
 * which the result text of a read could not give back; rows that already
 * hold one still read.
 */

/* Reads rows into buffer as result text: a header line of field names, then
 * one line per record, values separated by ",", every line ending in "\r\n"
 * (not terminated). field_names: "*" (or null) for every field, else names
 * separated by tabs (unknown names are skipped). filter: tab-separated
 * name=value conditions, empty or null for none; "Start_second" and
 * "End_second" are always accepted. options: empty, null or "NewRecord"
 * (only rows not reported before), else -108. Returns the number of records,
 * -206 null handle, -100 unknown table, -101 unknown condition field, -112
 * request or result longer than buffer_size (after a result conversion
 * failure the buffer holds the reply block as received). */
VANTSDK_EXPORT int32_t GetDeviceData(void* handle, char* buffer, int32_t buffer_size, const char* table_name,
                                     const char* field_names, const char* filter, const char* options);
/* Counts the rows matched by the filter lines (record lines; empty or null
 * for all rows). A filter must fit one packet (else -112). */
VANTSDK_EXPORT int32_t GetDeviceDataCount(void* handle, const char* table_name, const char* filter,
                                          const char* options);
/* Writes the rows of data: record lines, one record per line, tab-separated
 * name=value items, the first line fixing the fields. options is ignored.
 * 0 or more on success; -206 null handle. */
VANTSDK_EXPORT int32_t SetDeviceData(void* handle, const char* table_name, const char* data, const char* options);
/* Deletes the rows each record line of data selects. options is ignored. */
VANTSDK_EXPORT int32_t DeleteDeviceData(void* handle, const char* table_name, const char* data,
                                        const char* options);

/* Extension: a "NewRecord" read settled by the host. GetDeviceData with
 * "NewRecord" marks the rows reported as soon as they are in the buffer; a
 * host that hands them on (to a queue, a disk) and crashes before they arrive
 * would lose them. VantGetNewDeviceData reads the same rows and leaves them
 * pending on the panel; VantSettleNewDeviceData then marks them reported
 * (delivered != 0) or lets them go, so that the next read reports them again.
 * A panel keeps one pending read per connection: a second read before the
 * settle, or the end of the connection, lets the first one's rows go (they
 * are reported again, never lost).
 *
 * VantGetNewDeviceData: arguments and result as GetDeviceData without
 * options; -206 null or unknown handle, -207 busy. When it fails, the rows
 * are let go before it returns, so nothing is left pending.
 * VantSettleNewDeviceData: 0 when the panel took the settle; -206, -207;
 * -100 unknown table; -2 no answer (then the rows may or may not be marked:
 * a host that must not lose rows treats them as not marked and accepts that
 * they may be reported again); a refusal as a negative code. */
VANTSDK_EXPORT int32_t VantGetNewDeviceData(void* handle, char* buffer, int32_t buffer_size, const char* table_name,
                                            const char* field_names, const char* filter);
VANTSDK_EXPORT int32_t VantSettleNewDeviceData(void* handle, const char* table_name, int32_t delivered);

/* ---- Panel files, bitmaps, backup and event-log files ----
 *
 * The three panel-file operations run under the handle's lock (-207 when it
 * is not obtained within 15000 ms) with five times the handle's time-out. A
 * null or unknown handle gives VantLastError() when that is negative, else
 * -206; socket errors are reported as -2; a file the panel refuses never
 * gives a result of 0 or more. options is accepted and not used. A file
 * name has at most 255 characters (else -112, nothing sent).
 */

/* Reads the panel file file_name into buffer. *buffer_size holds the
 * capacity on entry and the number of bytes received on success; it is left
 * unchanged on failure. -112 when the capacity cannot hold the request
 * (name length + 1) or the file. -100 for a null argument. */
VANTSDK_EXPORT int32_t GetDeviceFileData(void* handle, char* buffer, int32_t* buffer_size, const char* file_name,
                                         const char* options);
/* Reads a panel file of at most 65536 bytes and stores it at file_path, whole
 * or not at all. -1 when the file cannot be written, -106 without memory,
 * -112 for a larger file (no file is created). */
VANTSDK_EXPORT int32_t GetDeviceFileDataToPath(void* handle, const char* file_name, const char* file_path,
                                               const char* options);
/* Writes data_size bytes of data as the panel file file_name. -100 for a null
 * name or data or a negative data_size; -112 when name length + 1 + data_size
 * exceeds 33554432. */
VANTSDK_EXPORT int32_t SetDeviceFileData(void* handle, const char* file_name, const char* data, int32_t data_size,
                                         const char* options);
/* Writes an 8-bit grey bitmap from an image text holding "Width:", "Height:"
 * (decimal numbers) and, last, "Image:" followed by the Base64 of the pixel
 * bytes (rows of the width rounded up to 4 bytes, bottom-up; missing bytes
 * are zero). 1 on success; -201 for a missing, 0 or negative width or height,
 * a file over 4 GiB, no "Image:" or pixel data that are not Base64; -106
 * without memory; -1 when the file cannot be written; -100 for a null
 * argument. The file stands whole or not at all. */
VANTSDK_EXPORT int32_t Base64WriteToBMP(const char* image_text, const char* file_path);

/* The offline conversions write lines ending in "\r\n" into out_buffer, each
 * line whole (processing stops at the first record line that does not fit;
 * nothing is written at or past out_size) and no terminator. They return the
 * number of record lines written, or a negative code; text written before an
 * error stays. -100 for a null out_buffer or a negative size. */

/* Reads a table backup file of in_size bytes with the plain field list: the
 * line "name,description", then one comma-separated line per record.
 * -106 null in_buffer; -105 a length or header past in_size or a field size
 * past its type's limit; -107 a record size of 0 or less or field sizes adding
 * up past it; -112 a header line that does not fit out_size. */
VANTSDK_EXPORT int32_t ProcessBackupData(const char* in_buffer, int32_t in_size, char* out_buffer, int32_t out_size);
/* As ProcessBackupData, reading versioned files (name + "," + description
 * holds "\tVer") by their field text: the section title line, the column
 * names line, the records. A plain file gets the lines "transaction" and
 * "Cardno,Pin,Verified,DoorID,EventType,InOutState,Time_second" after its
 * header. Also -107 for a field text of length 0 or less or of 4096 bytes or
 * more, no pair or more than 255 fields; -101 for a pair without "=", with
 * an empty name or one over 259 characters. */
VANTSDK_EXPORT int32_t ProcessBackupDataExt(const char* in_buffer, int32_t in_size, char* out_buffer,
                                            int32_t out_size);
/* Reads the event-log file at file_path (16-byte records) into lines
 * "card,pin,verified,door,event,inout,time". -1 when it cannot be opened,
 * -3 when its contents cannot be held. */
VANTSDK_EXPORT int32_t GetAttLogFileData(const char* file_path, char* out_buffer, int32_t out_size);
/* ---- Real-time events ----
 *
 * A host polls a panel's door events and door states. Each call clears all
 * buffer_size bytes of buffer, reads what the panel has queued since the last
 * poll, leaves its text in buffer (cut at buffer_size, and then not
 * terminated) and returns the number of entries: every entry is counted, also
 * those whose text was cut, so fewer lines than the count means the buffer
 * was too small. The panel's record layout was learned at connect
 * (GetDeviceConnectionInfo); docs/events.md describes the lines. Codes: -2 no
 * answer (socket errors -10061..-10030 included), -100 null buffer or
 * negative buffer_size (nothing sent), -104 a reply that is not a whole
 * number of records, -106 no memory, -112 a reply larger than buffer_size,
 * -116 the panel answered with a refusal, -207 the handle is busy. No call
 * changes VantLastError.
 */

/* Plain lines, one per entry, e.g. "2024-05-01 08:00:00,7,1234,1,0,0,9\r\n"
 * (time, pin, card, door, event, in/out, verify type). A null or unknown
 * handle gives -1. */
VANTSDK_EXPORT int32_t GetRTLog(void* handle, char* buffer, int32_t buffer_size);
/* GetRTLog holding the handle's lock around the whole call. */
VANTSDK_EXPORT int32_t VantGetRTLog(void* handle, char* buffer, int32_t buffer_size);
/* Tagged lines: "type=rtlog\t" and tab-separated key=value pairs for events,
 * "type=rtstate\t...sensor=..\trelay=..\talarm=........" for door states;
 * on panels that keep a "logfmt" table, the panel's own text lines tagged
 * alike. A null or unknown handle gives VantLastError() when negative, else
 * -206. */
VANTSDK_EXPORT int32_t GetRTLogExt(void* handle, char* buffer, int32_t buffer_size);
/* The events as the "transaction" table's result text (as GetDeviceData
 * writes it). 0, with the reply block left in buffer, when the reply does not
 * match the panel's "transaction" table; -11 null buffer or negative
 * buffer_size; -105 a reply shorter than its header; -112 text longer than
 * buffer_size (buffer as it was); the record conversion's codes. A null or
 * unknown handle as GetRTLogExt. */
VANTSDK_EXPORT int32_t GetStructRTLog(void* handle, char* buffer, int32_t buffer_size);
/* ---- Search and network reconfiguration ----
 *
 * No device handle. comm_type is compared exactly: "RS232", "RS485",
 * "SerialPort" (serial line, address = device path) or "UDP", "Eth",
 * "Ethernet" (address = the datagram's destination, e.g. a subnet's
 * broadcast address). Null required arguments give -100.
 */

/* Lists the panels that answer "CallSecurityDevice" (the device-list cache
 * is emptied first): one "\r\n"-ended line each, NUL-terminated, from the
 * start of buffer, which must hold the whole result. Only answers naming a
 * MAC (and, over Ethernet, an IP) are listed, each panel once; a search lists
 * at most 1,024 panels and ends within its bound (docs/discovery.md) whatever
 * the answers. Returns the number of
 * panels, -2 when none answered (buffer then holds the request), -202 for an
 * unknown comm_type. Serial: the lines of TALVEN_COMSEARCH (at most 32767
 * bytes), NUL-terminated. */
VANTSDK_EXPORT int32_t SearchDevice(const char* comm_type, const char* address, char* buffer);
/* As SearchDevice with the host's request (at most 1023 characters, else
 * -112); "CallsecurityDevicePsG" keeps the device-list cache. */
VANTSDK_EXPORT int32_t SearchDevice2(const char* comm_type, const char* address, const char* request, char* buffer);
/* Extended search (command 124); the cache is kept; -202 outside Ethernet. */
VANTSDK_EXPORT int32_t SearchDeviceEx(const char* comm_type, const char* address, const char* request, char* buffer);
/* Sends request ("MAC=..,IP=..,NetMask=..,...") with command 21. Serial: the
 * request over the line. Ethernet: TALVEN_BROADCASTTRAVERSALIP. 0 for an
 * unknown comm_type. */
VANTSDK_EXPORT int32_t ModifyIPAddress(const char* comm_type, const char* address, const char* request);
/* As ModifyIPAddress over Ethernet with the panel's communication password
 * (null: none), secured panels included (TALVEN_BROADCASTTRAVERSALIPEX);
 * -2 outside Ethernet. */
VANTSDK_EXPORT int32_t ModifyIPAddressEx(const char* comm_type, const char* address, const char* request,
                                         const char* password);
/* Changes the password of a secured panel the latest search listed
 * (TALVEN_BROADCASTTRAVERSALIPModifyPassword); -2 outside Ethernet.
 * ModifyIPAddress, ModifyIPAddressEx and ModifyPassword: 0 accepted; a
 * refusal gives the panel's error byte as a negative number (a positive one
 * negated, 0 as -1); its 101, a wrong password or signature, gives -97 from
 * ModifyIPAddressEx and -101 from the other two. The protocol last error
 * changes only when the transport plug-in cannot be used. */
VANTSDK_EXPORT int32_t ModifyPassword(const char* comm_type, const char* address, const char* mac,
                                      const char* current_password, const char* new_password);

#ifdef __cplusplus
}
#endif

#endif
