/* Links only libvantsdk.so and the public headers. */
#include <stdio.h>
#include <string.h>
#include <vantsdk/vantsdk.h>
#include <vantsdk/talven.h>

int main(void) {
    char text[16] = {0};
    int32_t n = base64_encode((const uint8_t*)"host", 4, text);
    if (n != 8 || strcmp(text, "aG9zdA==") != 0) {
        fprintf(stderr, "unexpected base64 result %d '%s'\n", n, text);
        return 1;
    }
    printf("host ok: %s\n", text);
    return 0;
}
