package qx.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Events, panel files and backup decoding through the Java class, against vantpanel. */
class EventsFilesTest {
    private static Panel panel;
    private static long handle;

    @BeforeAll
    static void connect() throws Exception {
        panel = Panel.start("--tcp", "0");
        int[] error = {0};
        handle = JavaToQornVantSDK.ConnectExt(panel.connection(""), error);
        assertNotEquals(0, handle, "connect failed with " + error[0]);
    }

    @AfterAll
    static void disconnect() {
        JavaToQornVantSDK.Disconnect(handle);
        panel.close();
    }

    static String text(byte[] buffer) {
        int end = 0;
        while (end < buffer.length && buffer[end] != 0) end++;
        return new String(buffer, 0, end, StandardCharsets.UTF_8);
    }

    @Test
    void openingADoorShowsItsEventsInTheNextPoll() {
        assertEquals(0, JavaToQornVantSDK.ControlDevice(handle, 1, 1, 1, 1, 0, null));
        byte[] buffer = new byte[32768];
        int entries = JavaToQornVantSDK.GetRTLogExt(handle, buffer);
        assertTrue(entries >= 2, "entries " + entries + ": " + text(buffer));
        String lines = text(buffer);
        assertTrue(lines.contains("type=rtlog\t"), lines);
        assertTrue(lines.contains("type=rtstate\t"), lines);
        // Nothing new since: the plain poll gives 0 or the relay-off state only.
        byte[] plain = new byte[4096];
        int more = JavaToQornVantSDK.GetRTLog(handle, plain);
        assertTrue(more >= 0 && more <= 1, "entries " + more);
        assertEquals(-100, JavaToQornVantSDK.GetRTLog(handle, null));
        assertEquals(-100, JavaToQornVantSDK.GetRTLogExt(handle, null));
    }

    @Test
    void filesMoveBothWaysAndThroughAPath(@TempDir Path folder) throws Exception {
        byte[] content = new byte[70000];
        for (int i = 0; i < content.length; i++) content[i] = (byte) (i * 31 + 7);
        assertEquals(0, JavaToQornVantSDK.SetDeviceFileDataEx(handle, "java.bin", content, content.length, null));
        byte[] back = new byte[80000];
        // The result is the command layer's: 0, or the bytes fetched when the file came in chunks.
        int fetched = JavaToQornVantSDK.GetDeviceFileData(handle, back, "java.bin", null);
        assertTrue(fetched >= 0, "result " + fetched);
        assertArrayEquals(content, Arrays.copyOf(back, content.length));
        // Too small an array: -112, the panel's file untouched.
        assertEquals(-112, JavaToQornVantSDK.GetDeviceFileData(handle, new byte[1000], "java.bin", null));

        assertEquals(0, JavaToQornVantSDK.SetDeviceFileData(handle, "note.txt", "hello panel", 11, ""));
        Path target = folder.resolve("note.txt");
        assertTrue(JavaToQornVantSDK.GetDeviceFileDataToPath(handle, "note.txt", target.toString(), null) >= 0);
        assertEquals("hello panel", Files.readString(target, StandardCharsets.US_ASCII));
    }

    @Test
    void sizesBeyondTheDataAreRefused() {
        assertEquals(-100, JavaToQornVantSDK.SetDeviceFileData(handle, "x.txt", "abc", 4, null));
        assertEquals(-100, JavaToQornVantSDK.SetDeviceFileData(handle, "x.txt", "abc", -1, null));
        assertEquals(-100, JavaToQornVantSDK.SetDeviceFileDataEx(handle, "x.bin", new byte[3], 4, null));
        assertEquals(-100, JavaToQornVantSDK.SetDeviceFileDataEx(handle, "x.bin", new byte[3], -1, null));
        assertEquals(-100, JavaToQornVantSDK.SetDeviceFileData(handle, null, "abc", 3, null));
        assertEquals(-100, JavaToQornVantSDK.GetDeviceFileData(handle, null, "x.bin", null));
        assertEquals(-100, JavaToQornVantSDK.GetDeviceFileDataToPath(handle, "x.bin", null, null));
        assertEquals(-100, JavaToQornVantSDK.ProcessBackupData(null, 0, new byte[10], 0));
        assertEquals(-100, JavaToQornVantSDK.ProcessBackupDataExt(new byte[10], 0, null, 0));
    }

    @Test
    void aBackupFetchedFromThePanelDecodesToItsRows(@TempDir Path folder) throws Exception {
        assertEquals(0, JavaToQornVantSDK.SetDeviceData(handle, "user", "Pin=501\tCardNo=9001\tName=Ada", null));
        Path saved = folder.resolve("user.vbak");
        assertTrue(JavaToQornVantSDK.GetDeviceFileDataToPath(handle, "user.vbak", saved.toString(), null) >= 0);
        byte[] backup = Files.readAllBytes(saved);
        byte[] out = new byte[1 << 16];
        int rows = JavaToQornVantSDK.ProcessBackupDataExt(backup, 0, out, 0);
        assertTrue(rows >= 1, "rows " + rows);
        String decoded = text(out);
        assertTrue(decoded.contains("501") && decoded.contains("9001") && decoded.contains("Ada"), decoded);
    }
}
