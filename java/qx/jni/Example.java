package qx.jni;

import java.nio.charset.StandardCharsets;

/**
 * Connects to a panel, lists its users and polls its events once.
 * Usage: java -cp vantsdk.jar qx.jni.Example "protocol=TCP,ipaddress=127.0.0.1,port=4370,passwd="
 */
public final class Example {
    private Example() {}

    private static String text(byte[] buffer) {
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) end++;
        return new String(buffer, 0, end, StandardCharsets.UTF_8);
    }

    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: qx.jni.Example CONNECTION_TEXT");
            System.exit(2);
        }
        int[] error = new int[1];
        long handle = JavaToQornVantSDK.ConnectExt(args[0], error);
        if (handle == 0) {
            System.err.println("connect failed: " + error[0]);
            System.exit(1);
        }
        try {
            byte[] users = new byte[1 << 20];
            int count = JavaToQornVantSDK.GetDeviceData(handle, users, "user", "*", "", "");
            if (count < 0) {
                System.err.println("reading users failed: " + count);
                System.exit(1);
            }
            System.out.println(count + " users");
            System.out.print(text(users));
            byte[] events = new byte[32768];
            int polled = JavaToQornVantSDK.GetRTLogExt(handle, events);
            if (polled < 0) {
                System.err.println("polling events failed: " + polled);
                System.exit(1);
            }
            System.out.println(polled + " events");
            System.out.print(text(events));
        } finally {
            JavaToQornVantSDK.Disconnect(handle);
        }
    }
}
