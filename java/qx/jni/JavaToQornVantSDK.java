package qx.jni;

import java.io.File;
import java.net.URISyntaxException;
import java.util.ArrayList;
import java.util.List;

/**
 * The SDK's exported calls for Java hosts. Every method is a native entry
 * point of libvantsdk.so; results are the SDK's own codes, passed through
 * unchanged (0 or a count on success, a negative code on failure).
 *
 * The library is found, in this order, at the path in the system property
 * "vantsdk.library", by System.loadLibrary("vantsdk"), and at
 * ../lib/libvantsdk.so beside the jar.
 */
public final class JavaToQornVantSDK {
    static {
        load();
    }

    private JavaToQornVantSDK() {}

    private static void load() {
        List<String> tried = new ArrayList<>();
        String explicit = System.getProperty("vantsdk.library");
        if (explicit != null && !explicit.isEmpty()) {
            try {
                System.load(explicit);
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add(explicit + " (" + e.getMessage() + ")");
            }
        } else {
            tried.add("system property vantsdk.library (not set)");
        }
        try {
            System.loadLibrary("vantsdk");
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add("java.library.path " + System.getProperty("java.library.path") + " (" + e.getMessage() + ")");
        }
        try {
            File jar = new File(JavaToQornVantSDK.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            File beside = new File(jar.getParentFile(), "../lib/libvantsdk.so").getCanonicalFile();
            try {
                System.load(beside.getPath());
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add(beside.getPath() + " (" + e.getMessage() + ")");
            }
        } catch (URISyntaxException | java.io.IOException | SecurityException | NullPointerException e) {
            tried.add("../lib/libvantsdk.so beside the jar (" + e + ")");
        }
        throw new UnsatisfiedLinkError("libvantsdk.so not loaded; tried: " + String.join("; ", tried));
    }

    public static native long Connect(String parameters);
    public static native long ConnectExt(String parameters, int[] error);
    public static native int Disconnect(long handle);
    public static native int SetDeviceParam(long handle, String items);
    public static native int SetDeviceCommPwd(long handle, String password);
    public static native int GetDeviceParam(long handle, byte[] buffer, String items);
    public static native int ControlDevice(long handle, int operation, int param1, int param2, int param3,
                                           int param4, String options);
    public static native int SetDeviceData(long handle, String table, String data, String options);
    public static native int GetDeviceData(long handle, byte[] buffer, String table, String fields, String filter,
                                           String options);
    public static native int GetDeviceDataCount(long handle, String table, String filter, String options);
    public static native int DeleteDeviceData(long handle, String table, String data, String options);
    public static native int GetRTLog(long handle, byte[] buffer);
    public static native int GetRTLogExt(long handle, byte[] buffer);
    public static native int SearchDevice(String commType, String address, byte[] buffer);
    public static native int SearchDevice2(String commType, String address, String request, byte[] buffer);
    public static native int SearchDeviceEx(String commType, String address, String request, byte[] buffer);
    public static native int ModifyIPAddress(String commType, String address, String request);
    public static native int ModifyIPAddressEx(String commType, String address, String request, String password);
    public static native int ModifyPassword(String commType, String address, String mac, String currentPassword,
                                            String newPassword);
    public static native int VantLastError();
    public static native int SetDeviceFileData(long handle, String fileName, String data, int size, String options);
    public static native int SetDeviceFileDataEx(long handle, String fileName, byte[] data, int size,
                                                 String options);
    public static native int GetDeviceFileData(long handle, byte[] buffer, String fileName, String options);
    public static native int ProcessBackupData(byte[] data, int unused1, byte[] output, int unused2);
    public static native int ProcessBackupDataExt(byte[] data, int unused1, byte[] output, int unused2);
    public static native int SetCharset(String charset);
    public static native int GetDeviceFileDataToPath(long handle, String fileName, String path, String options);
}
