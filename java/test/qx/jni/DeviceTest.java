package qx.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Connection, parameters, control and tables through the Java class, against vantpanel. */
class DeviceTest {
    private static Panel panel;

    @BeforeAll
    static void startPanel() throws Exception {
        panel = Panel.start(Map.of("VANTPANEL_PASSWORD", "right"), "--tcp", "0", "--auth", "password");
    }

    @AfterAll
    static void stopPanel() throws Exception {
        panel.close();
        JavaToQornVantSDK.SetCharset(null);
    }

    static String text(byte[] buffer, Charset charset) {
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) end++;
        return new String(buffer, 0, end, charset);
    }

    static long connect() {
        int[] error = {12345};
        long handle = JavaToQornVantSDK.ConnectExt(panel.connection("right"), error);
        assertNotEquals(0, handle, "connect failed with " + error[0]);
        assertEquals(0, error[0]);
        return handle;
    }

    @Test
    void wrongPasswordReportsItsCodeThroughTheErrorArray() {
        int[] error = {0};
        assertEquals(0, JavaToQornVantSDK.ConnectExt(panel.connection("wrong"), error));
        assertTrue(error[0] < 0, "error " + error[0]);
        assertEquals(-100L, JavaToQornVantSDK.Connect(null));
    }

    @Test
    void missingArgumentsOfConnectExtLeaveTheErrorAlone() {
        int[] error = {777};
        assertEquals(0, JavaToQornVantSDK.ConnectExt(null, error));
        assertEquals(777, error[0]);
        // An empty array has no element to hold the code: a missing argument, nothing written.
        assertEquals(0, JavaToQornVantSDK.ConnectExt(panel.connection("right"), new int[0]));
        assertEquals(0, JavaToQornVantSDK.ConnectExt(panel.connection("right"), null));
    }

    @Test
    void parametersAndControl() {
        long handle = connect();
        try {
            assertEquals(0, JavaToQornVantSDK.SetDeviceParam(handle, "Custom1=42"));
            byte[] buffer = new byte[256];
            assertEquals(0, JavaToQornVantSDK.GetDeviceParam(handle, buffer, "Custom1"));
            assertEquals("Custom1=42", text(buffer, StandardCharsets.US_ASCII));
            // A null options text is handed over as the empty text.
            assertEquals(0, JavaToQornVantSDK.ControlDevice(handle, 1, 1, 1, 1, 0, null));
        } finally {
            assertEquals(1, JavaToQornVantSDK.Disconnect(handle));
        }
    }

    @Test
    void chineseNamesRoundTripInUtf8ThenInGbkAfterSetCharset() {
        long handle = connect();
        try {
            assertEquals(0, JavaToQornVantSDK.SetDeviceData(handle, "user", "Pin=901\tCardNo=77\tName=张三丰", null));
            assertEquals(0, JavaToQornVantSDK.SetDeviceData(handle, "user", "Pin=902\tCardNo=78\tName=李四", ""));
            assertEquals(2, JavaToQornVantSDK.GetDeviceDataCount(handle, "user", "Pin=901", null)
                    + JavaToQornVantSDK.GetDeviceDataCount(handle, "user", "Pin=902", null));

            byte[] buffer = new byte[4096];
            JavaToQornVantSDK.SetCharset(null);
            int rows = JavaToQornVantSDK.GetDeviceData(handle, buffer, "user", "Pin\tName", "Pin=901", null);
            assertEquals(1, rows);
            assertEquals("Pin,Name\r\n901,张三丰\r\n", text(buffer, StandardCharsets.UTF_8));

            JavaToQornVantSDK.SetCharset("GBK");
            buffer = new byte[4096];
            rows = JavaToQornVantSDK.GetDeviceData(handle, buffer, "user", "Pin\tName", "Pin=902", null);
            assertEquals(1, rows);
            assertEquals("Pin,Name\r\n902,李四\r\n", text(buffer, Charset.forName("GBK")));
            JavaToQornVantSDK.SetCharset(null);

            assertEquals(0, JavaToQornVantSDK.DeleteDeviceData(handle, "user", "Pin=901", null));
            assertEquals(0, JavaToQornVantSDK.GetDeviceDataCount(handle, "user", "Pin=901", null));
        } finally {
            JavaToQornVantSDK.SetCharset(null);
            JavaToQornVantSDK.Disconnect(handle);
        }
    }

    @Test
    void reEncodedTextLongerThanTheArrayIsRefusedAndTheArrayUntouched() {
        long handle = connect();
        try {
            assertEquals(0, JavaToQornVantSDK.SetDeviceData(handle, "user", "Pin=903\tName=张张张张张张", null));
            // GBK: "Pin,Name\r\n" 10 + "903," 4 + 6 characters of 2 bytes + "\r\n" 2 = 28 bytes;
            // in UTF-8 the characters take 3 bytes each: 34 bytes.
            byte[] small = new byte[28];
            java.util.Arrays.fill(small, (byte) '#');
            assertEquals(-112, JavaToQornVantSDK.GetDeviceData(handle, small, "user", "Pin\tName", "Pin=903", null));
            for (byte b : small) assertEquals((byte) '#', b);
            byte[] exact = new byte[34];
            assertEquals(1, JavaToQornVantSDK.GetDeviceData(handle, exact, "user", "Pin\tName", "Pin=903", null));
            assertEquals("Pin,Name\r\n903,张张张张张张\r\n", new String(exact, StandardCharsets.UTF_8));
        } finally {
            JavaToQornVantSDK.Disconnect(handle);
        }
    }

    @Test
    void nullRequiredArgumentsGiveMinus100() {
        long handle = connect();
        try {
            byte[] buffer = new byte[64];
            assertEquals(-100, JavaToQornVantSDK.SetDeviceParam(handle, null));
            assertEquals(-100, JavaToQornVantSDK.SetDeviceCommPwd(handle, null));
            assertEquals(-100, JavaToQornVantSDK.GetDeviceParam(handle, null, "Custom1"));
            assertEquals(-100, JavaToQornVantSDK.GetDeviceParam(handle, buffer, null));
            assertEquals(-100, JavaToQornVantSDK.SetDeviceData(handle, null, "Pin=1", null));
            assertEquals(-100, JavaToQornVantSDK.SetDeviceData(handle, "user", null, null));
            assertEquals(-100, JavaToQornVantSDK.GetDeviceData(handle, buffer, "user", null, null, null));
            assertEquals(-100, JavaToQornVantSDK.GetDeviceData(handle, null, "user", "*", null, null));
            assertEquals(-100, JavaToQornVantSDK.GetDeviceDataCount(handle, null, null, null));
            assertEquals(-100, JavaToQornVantSDK.DeleteDeviceData(handle, "user", null, null));
        } finally {
            JavaToQornVantSDK.Disconnect(handle);
        }
    }

    @Test
    void aLongThatIsNoLiveHandleIsAnsweredAsANullHandle() {
        byte[] buffer = new byte[64];
        int result = JavaToQornVantSDK.GetDeviceParam(0x1234L, buffer, "Custom1");
        assertTrue(result < 0, "result " + result);
        assertEquals(1, JavaToQornVantSDK.Disconnect(0x1234L));
    }
}
