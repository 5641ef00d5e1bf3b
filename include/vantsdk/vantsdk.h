/*
 * vantsdk.h - the exported API of libvantsdk.so.
 *
 * Every function returns a signed 32-bit result: 0 or a count on success, a
 * negative code on failure (docs/error-codes.md lists them). No exception
 * crosses this boundary. Texts written into the caller's buffers are counted,
 * not terminated, unless a function says otherwise.
 */
#ifndef VANTSDK_VANTSDK_H
#define VANTSDK_VANTSDK_H

#include <stdint.h>

#ifndef VANTSDK_EXPORT
#define VANTSDK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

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

/* ---- Parameters and control ----
 *
 * A null or unknown handle gives VantLastError() when that is negative, else
 * -206. Socket errors are reported as -2 (not by SetDeviceCommPwd).
 */

/* Reads the parameters named in items ("A,B,C") into buffer as a
 * NUL-terminated "A=1,B=2,C=3" text. buffer_size must exceed the length of
 * items (else -112). 0 on success, else a negative code or the panel's error. */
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

#ifdef __cplusplus
}
#endif

#endif
