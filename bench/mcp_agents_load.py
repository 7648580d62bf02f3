# Agents for bench/measure-mcp-agents: each loops over one request per socket connection until time is up.
import socket, json, sys, threading, time, random
sock_path, clients, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
maxid = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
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
def worker(n):
    rnd = random.Random(n)
    end = time.time() + seconds
    i = 0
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
            r = call({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": params})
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
threads = [threading.Thread(target=worker, args=(n,)) for n in range(clients)]
[t.start() for t in threads]; [t.join() for t in threads]
print(json.dumps(counts))
