package qx.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * Search and network changes through the Java class on loopback. The SDK takes
 * the discovery port from its environment, which a running JVM cannot change,
 * so each case runs DiscoveryProbe in a JVM of its own.
 */
class DiscoveryTest {
    static final String BROADCAST = "127.255.255.255";

    static List<String> probe(int port, String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + "/bin/java");
        command.add("-Dvantsdk.library=" + System.getProperty("vantsdk.library"));
        command.add("-cp");
        command.add(System.getProperty("vantsdk.test.classpath"));
        command.add("qx.jni.DiscoveryProbe");
        command.addAll(List.of(args));
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("VANTSDK_DISCOVERY_PORT", Integer.toString(port));
        builder.environment().put("VANTSDK_DISCOVERY_READ_MS", "250");
        builder.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process process = builder.start();
        String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(process.waitFor(60, TimeUnit.SECONDS));
        assertEquals(0, process.exitValue(), out);
        return List.of(out.split("\n"));
    }

    @Test
    void searchListsThePanelsAndAnAddressChangeShowsInTheNextSearch() throws Exception {
        try (Panel panel = Panel.start(Map.of("VANTPANEL_PASSWORD", "pw"), "--discovery", "0", "--panels", "2")) {
            List<String> found = probe(panel.discoveryPort, "search", BROADCAST);
            assertEquals("result 2", found.get(0), String.join("\n", found));
            String all = String.join("\n", found);
            assertTrue(all.contains("MAC=02:56:50:00:00:01") && all.contains("MAC=02:56:50:00:00:02"), all);

            List<String> changed = probe(panel.discoveryPort, "modify", BROADCAST,
                    "MAC=02:56:50:00:00:01,IP=127.0.0.61", "pw");
            assertEquals("result 0", changed.get(0), String.join("\n", changed));
            String again = String.join("\n", probe(panel.discoveryPort, "search", BROADCAST));
            assertTrue(again.contains("IP=127.0.0.61"), again);
        }
    }

    @Test
    void nullArgumentsAndSmallArraysAreRefused() throws Exception {
        List<String> out = probe(9, "arguments", BROADCAST);
        assertEquals(List.of("null -100 -100 -100 -100 -100 -100", "small -112"), out);
    }
}
