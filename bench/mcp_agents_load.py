# Agents for bench/measure-mcp-agents: each loops over one request per socket connection until time is up.
# With a fifth argument (the tavorin executable) each agent is instead a real `tavorin --mcp` process, as
# a coding tool starts it: one session on its standard input and output for the whole run, whose calls it
# forwards to the running application; the agents' own resident memory is then reported too.
import socket, json, subprocess, sys, threading, time, random
sock_path, clients, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
maxid = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
executable = sys.argv[5] if len(sys.argv) > 5 else None
words = ["parse", "config", "error", "build", "meeting", "invoice", "kernel", "review", "deploy", "test"]
counts = {"ok": 0, "err": 0, "bytes": 0}
lock = threading.Lock()
def call(req):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(60)
    s.connect(sock_path)
    s.sendall((json.dumps(req) + "\n").encode())
    buf = b""
    while not buf.endswith(b"\n"):
        chunk = s.recv(1 << 20)
        if not chunk: break
        buf += chunk
    s.close()
    return buf
agents = []
def start_agent():
    agent = subprocess.Popen([executable, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    with lock: agents.append(agent)
    def ask(req):
        agent.stdin.write((json.dumps(req) + "\n").encode())
        agent.stdin.flush()
        return agent.stdout.readline()
    ask({"jsonrpc": "2.0", "id": 0, "method": "initialize",
         "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "load", "version": "1"}}})
    agent.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    return ask
def worker(n):
    rnd = random.Random(n)
    end = time.time() + seconds
    i = 0
    ask = start_agent() if executable else call
    while time.time() < end:
        i += 1
        k = rnd.random()
        if k < 0.5:
            params = {"name": "search_screen_memory", "arguments": {"query": rnd.choice(words)}}
        elif k < 0.8:
            params = {"name": "get_screen_frame", "arguments": {"frame_id": rnd.randint(1, maxid), "format": rnd.choice(["png", "jpeg", "webp"])}}
        else:
            params = {"name": "recent_activity", "arguments": {"minutes": 10080}}
        try:
            r = ask({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": params})
            with lock:
                counts["ok" if b'"result"' in r else "err"] += 1
                counts["bytes"] += len(r)
                if b'"isError":true' in r: counts["toolerr"] = counts.get("toolerr", 0) + 1
        except Exception as e:
            # A full listen backlog refuses the connection at once (the socket has a timeout, so it does
            # not block): counted as "busy" and tried again shortly.
            key = "busy" if isinstance(e, BlockingIOError) else type(e).__name__
            with lock: counts[key] = counts.get(key, 0) + 1
            time.sleep(0.05)
def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"): return int(line.split()[1])
    except OSError:
        pass
    return 0
threads = [threading.Thread(target=worker, args=(n,)) for n in range(clients)]
[t.start() for t in threads]
peak_sum = peak_one = 0
while any(t.is_alive() for t in threads):
    with lock: sizes = [rss_kib(a.pid) for a in agents]
    peak_sum = max(peak_sum, sum(sizes)); peak_one = max([peak_one] + sizes)
    time.sleep(1)
[t.join() for t in threads]
for agent in agents:
    agent.stdin.close()
    agent.wait()
if executable:
    counts["agents_peak_sum_mib"] = peak_sum // 1024
    counts["agent_peak_mib"] = peak_one // 1024
print(json.dumps(counts))
