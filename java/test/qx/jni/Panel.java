package qx.jni;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/** Starts vantpanel for a test and reads its start-up lines; stops it on close. */
final class Panel implements AutoCloseable {
    final Process process;
    final String host;
    final int tcpPort;
    final int discoveryPort;

    private Panel(Process process, String host, int tcpPort, int discoveryPort) {
        this.process = process;
        this.host = host;
        this.tcpPort = tcpPort;
        this.discoveryPort = discoveryPort;
    }

    static Panel start(Map<String, String> env, String... flags) throws IOException {
        String binary = System.getProperty("vantpanel");
        if (binary == null) throw new IllegalStateException("system property vantpanel not set");
        List<String> command = new ArrayList<>();
        command.add(binary);
        command.addAll(Arrays.asList(flags));
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().putAll(env);
        builder.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process process = builder.start();
        BufferedReader lines = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        String host = null;
        int tcp = 0;
        int discovery = 0;
        for (String line; (line = lines.readLine()) != null; ) {
            if (line.equals("ready")) return new Panel(process, host, tcp, discovery);
            String[] parts = line.split(" ", 2);
            if (parts.length != 2) continue;
            int colon = parts[1].lastIndexOf(':');
            if (colon < 0) continue;
            int port = Integer.parseInt(parts[1].substring(colon + 1));
            if (parts[0].equals("tcp")) {
                host = parts[1].substring(0, colon);
                tcp = port;
            } else if (parts[0].equals("discovery")) {
                discovery = port;
            }
        }
        process.destroyForcibly();
        throw new IOException("vantpanel ended before it was ready: " + command);
    }

    static Panel start(String... flags) throws IOException {
        return start(Map.of(), flags);
    }

    String connection(String password) {
        return "protocol=TCP,ipaddress=" + host + ",port=" + tcpPort + ",timeout=3000,sendpause=0,passwd=" + password;
    }

    @Override
    public void close() {
        process.destroy();
        try {
            if (!process.waitFor(20, TimeUnit.SECONDS)) process.destroyForcibly();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }
}
