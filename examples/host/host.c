/* A host program over the SDK's exported C API: connects to a panel, reads
 * its users and polls its real-time events. It links only libvantsdk and the
 * public headers.
 *
 *   host CONNECTION_TEXT [POLLS [INTERVAL_MS]]
 *   host "protocol=TCP,ipaddress=127.0.0.1,port=4370,timeout=4000,passwd=" 3 1000
 *
 * Exit status: 0 done, 1 an SDK call failed (its code and meaning printed),
 * 2 usage. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vantsdk/vantsdk.h>

/* Results of a read are at most 32 MiB; a small panel's users fit in far less. */
enum { kUsersBuffer = 1 << 20, kEventsBuffer = 64 * 1024 };

static int failed(const char* what, int32_t code) {
    fprintf(stderr, "host: %s failed: %s (code %d)\n", what, VantErrorText(code), (int)code);
    return 1;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Whole decimal in [low, high], or -1. */
static long number_in(const char* text, long low, long high) {
    char* end = NULL;
    long v = strtol(text, &end, 10);
    return (*text != '\0' && *end == '\0' && v >= low && v <= high) ? v : -1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: host CONNECTION_TEXT [POLLS [INTERVAL_MS]]\n");
        return 2;
    }
    const long polls = argc > 2 ? number_in(argv[2], 1, 1000000) : 1;
    const long interval = argc > 3 ? number_in(argv[3], 0, 3600000) : 1000;
    if (polls < 0 || interval < 0) {
        fprintf(stderr, "host: POLLS is 1 or more, INTERVAL_MS 0 to 3600000\n");
        return 2;
    }

    char version[16] = {0};
    GetVantSDKVersion(version, (int32_t)sizeof version - 1);
    printf("sdk %s\n", version);

    int32_t error = 0;
    void* panel = ConnectExt(argv[1], &error);
    if (panel == NULL) return failed("connect", error);

    /* Users: a header line of field names, then one line per user. The text
     * is not terminated: the buffer is cleared and one byte kept free. */
    char* users = calloc(kUsersBuffer, 1);
    if (users == NULL) {
        Disconnect(panel);
        fprintf(stderr, "host: out of memory\n");
        return 1;
    }
    int32_t n = GetDeviceData(panel, users, kUsersBuffer - 1, "user", "*", "", "");
    if (n < 0) {
        free(users);
        Disconnect(panel);
        return failed("reading the users", n);
    }
    printf("%d user(s)\n%s", (int)n, users);
    free(users);

    /* Events: each poll returns what the panel queued since the last one, as
     * tagged lines ("type=rtlog\t..." for an event, "type=rtstate\t..." for
     * door states). */
    char events[kEventsBuffer];
    for (long poll = 0; poll < polls; ++poll) {
        if (poll > 0) pause_ms(interval);
        memset(events, 0, sizeof events);
        n = GetRTLogExt(panel, events, (int32_t)sizeof events - 1);
        if (n < 0) {
            Disconnect(panel);
            return failed("polling the events", n);
        }
        printf("poll %ld: %d event(s)\n%s", poll + 1, (int)n, events);
    }
    Disconnect(panel);
    return 0;
}
