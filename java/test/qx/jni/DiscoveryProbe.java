package qx.jni;

import java.nio.charset.StandardCharsets;

/** Runs one discovery call in a JVM whose environment names the discovery port; prints what came back. */
final class DiscoveryProbe {
    private DiscoveryProbe() {}

    static String text(byte[] buffer) {
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) end++;
        return new String(buffer, 0, end, StandardCharsets.UTF_8);
    }

    public static void main(String[] args) {
        switch (args[0]) {
            case "search": {
                byte[] buffer = new byte[1 << 16];
                int result = JavaToQornVantSDK.SearchDevice("UDP", args[1], buffer);
                System.out.println("result " + result);
                System.out.print(text(buffer).replace("\r\n", "\n"));
                break;
            }
            case "modify":
                System.out.println("result " + JavaToQornVantSDK.ModifyIPAddressEx("UDP", args[1], args[2], args[3]));
                break;
            case "arguments": {
                byte[] buffer = new byte[64];
                System.out.println("null " + JavaToQornVantSDK.SearchDevice("UDP", null, buffer) + " "
                        + JavaToQornVantSDK.SearchDevice("UDP", args[1], null) + " "
                        + JavaToQornVantSDK.SearchDevice2("UDP", args[1], null, buffer) + " "
                        + JavaToQornVantSDK.SearchDeviceEx(null, args[1], "", buffer) + " "
                        + JavaToQornVantSDK.ModifyIPAddress("UDP", args[1], null) + " "
                        + JavaToQornVantSDK.ModifyPassword("UDP", args[1], "02:56:50:00:00:01", null, "x"));
                // No panel listens on port 9: the result text is the request left in the area,
                // which does not fit 4 bytes with its terminator.
                System.out.println("small " + JavaToQornVantSDK.SearchDevice("UDP", args[1], new byte[4]));
                break;
            }
            default:
                System.exit(2);
        }
    }
}
