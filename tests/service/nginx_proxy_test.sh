#!/usr/bin/env bash
# The nginx site of docs/service.md, taken from the page as it stands, run by Debian's nginx in
# front of the real service: only its addresses, ports, certificate, web root and the admin's
# network are swapped for the test's (127.0.0.2/31 is the admin's network, 127.0.0.1 a stranger).
# Creates pass for the admin's network; what nginx refuses itself (a stranger's create, too many
# creates, the service out of reach, a request line too long) comes as the short plain ASCII line
# the desktop client shows, with no link in it; the service's own refusals pass unchanged; a long
# URL of the size the service takes reaches it; a link followed over plain HTTP goes on to https;
# TLS and certbot's folder work.
#
#   nginx_proxy_test.sh SOURCE_DIR SERVICE
set -uo pipefail
source_dir=$1
service=$2

nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ] || ! command -v openssl >/dev/null || ! command -v curl >/dev/null; then
  echo "nginx, openssl or curl is missing (scripts/test installs nginx-light)"
  if [ "${CI:-}" = true ]; then echo "CI=true: this must run, failing"; exit 1; fi
  exit 77
fi

work=$(mktemp -d)
service_pid=
nginx_pid=
finish() {
  local rc=$?
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ "$rc" -ne 0 ] && tail -n 20 "$work"/*.log 2>/dev/null | cut -c 1-300
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The page's one nginx block.
site=$(awk '/^```nginx$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source_dir/docs/service.md")
[ -n "$site" ] || fail "docs/service.md shows no nginx site"

# swap FROM TO: the site with FROM, which it must hold, replaced by TO everywhere.
swap() {
  grep -qF -- "$1" <<<"$site" || fail "the site no longer holds '$1'; adapt the test to the page"
  site=${site//"$1"/"$2"}
}

# free_port: a loopback port nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

service_port=$(free_port)
tls_port=$(free_port)
plain_port=$(free_port)
mkdir -p "$work/www/.well-known/acme-challenge" "$work/temp"
echo token-text >"$work/www/.well-known/acme-challenge/token"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=links.example.org \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "no certificate made"

swap "listen 443 ssl;  listen [::]:443 ssl;  listen 80;  listen [::]:80;" \
  "listen 127.0.0.1:$tls_port ssl;  listen 127.0.0.1:$plain_port;"
swap /etc/letsencrypt/live/links.example.org/fullchain.pem "$work/cert.pem"
swap /etc/letsencrypt/live/links.example.org/privkey.pem "$work/key.pem"
swap "server 127.0.0.1:8080;" "server 127.0.0.1:$service_port;"
swap "allow 198.51.100.0/24;" "allow 127.0.0.2/31;"
swap "root /var/www/html;" "root $work/www;"
cat >"$work/nginx.conf" <<EOF
user root root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/temp;
  proxy_temp_path $work/temp;
  fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp;
  scgi_temp_path $work/temp;
$site
}
EOF

"$nginx" -t -q -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>"$work/nginx-check.log" ||
  fail "nginx -t rejects the site: $(cat "$work/nginx-check.log")"
"$nginx" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>>"$work/nginx-error.log" &
nginx_pid=$!

# The service as section 3 starts it behind the proxy.
"$service" --listen "127.0.0.1:$service_port" --host links.example.org --allow-create 127.0.0.1/32 \
  --create-rate 600,100 --db "$work/links.db" >/dev/null 2>"$work/service.log" &
service_pid=$!

# ask FROM PATH: "STATUS BODY" of a plain GET through the proxy, from the address FROM.
ask() {
  curl -s -m 5 --interface "$1" -o "$work/body" -w '%{http_code}' "http://127.0.0.1:$plain_port$2" \
    >"$work/status"
  printf '%s %s' "$(cat "$work/status")" "$(cat "$work/body")"
}
ready() { [ "$(curl -sk -m 5 --interface 127.0.0.3 "https://127.0.0.1:$tls_port/healthz")" = OK ]; }
for _ in $(seq 200); do ready && break; sleep 0.05; done
ready || fail "the service does not answer through nginx"

# nginx_says FROM PATH STATUS TEXT: nginx's own refusal, as plain ASCII text the client can show.
nginx_says() {
  local got type
  got=$(ask "$1" "$2")
  [ "$got" = "$3 $4" ] || fail "GET $2 from $1 answers '${got:0:120}', not '$3 $4'"
  type=$(curl -s -m 5 --interface "$1" -o /dev/null -w '%{content_type}' "http://127.0.0.1:$plain_port$2")
  [ "$type" = text/plain ] || fail "GET $2 from $1 comes as '$type'"
  LC_ALL=C grep -q '[^ -~]' "$work/body" && fail "GET $2 from $1: the body is not plain ASCII"
  grep -q 'http://' "$work/body" && fail "GET $2 from $1: the body holds a link"
  return 0
}

echo "--- creates from the admin's network, refusals for a stranger"
created=$(ask 127.0.0.2 '/index.php?longurl=http://a.de/')
[[ $created =~ ^200\ http://links\.example\.org/([0-9A-Za-z]+)$ ]] || fail "no link made: $created"
code=${BASH_REMATCH[1]}
nginx_says 127.0.0.1 '/index.php?longurl=http://b.de/' 403 "Erstellen nicht erlaubt"
nginx_says 127.0.0.1 '/?longurl=http://b.de/' 403 "Erstellen nicht erlaubt"
nginx_says 127.0.0.1 /metrics 403 "Kein Zugriff"
[[ $(ask 127.0.0.1 "/$code") == "301 "* ]] || fail "plain HTTP is not sent on to https"
https_link=$(curl -s -m 5 -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$plain_port/$code")
[ "$https_link" = "https://127.0.0.1/$code" ] || fail "plain HTTP is sent on to '$https_link'"
# The service's own refusal as it words it, in Windows-1252.
[ "$(ask 127.0.0.3 '/index.php?longurl=javascript:x')" = "400 Nur http/https erlaubt" ] ||
  fail "the service's refusal does not pass unchanged"
long="http://a.de/$(head -c 8000 /dev/zero | tr '\0' a)"
[[ $(ask 127.0.0.3 "/index.php?longurl=$long") =~ ^200\ http://links\.example\.org/ ]] ||
  fail "a long URL of 8000 bytes does not reach the service"
nginx_says 127.0.0.3 "/index.php?longurl=$long$(head -c 30000 /dev/zero | tr '\0' a)" 414 "URL zu lang"

# A request nginx refuses itself: two Host headers.
raw=$(python3 - "$plain_port" <<'PYTHON'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall(b"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n")
    answer = b""
    while chunk := s.recv(4096):
        answer += chunk
print(answer.decode("latin-1").replace("\r\n", "|"))
PYTHON
)
[[ $raw == "HTTP/1.1 400 Bad Request|"*"|Content-Type: text/plain|"*"||Ungueltige Anfrage" ]] ||
  fail "a bad request is answered '${raw:0:300}'"

echo "--- too many creates"
limited=
for _ in $(seq 20); do
  got=$(ask 127.0.0.2 '/index.php?longurl=http://a.de/')
  [ "${got%% *}" = 429 ] && { limited=$got; break; }
done
[ -n "$limited" ] || fail "20 creates at once are not limited"
nginx_says 127.0.0.2 '/index.php?longurl=http://a.de/' 429 "Zu viele Anfragen"

echo "--- TLS and certbot's folder"
location=$(curl -sk -m 5 -o /dev/null -w '%{redirect_url}' "https://127.0.0.1:$tls_port/$code")
[ "$location" = http://a.de/ ] || fail "over TLS $code leads to '$location'"
[ "$(ask 127.0.0.1 /.well-known/acme-challenge/token)" = "200 token-text" ] ||
  fail "certbot's file is not served"

echo "--- the service out of reach"
kill "$service_pid"
wait "$service_pid"
service_pid=
nginx_says 127.0.0.3 '/index.php?longurl=http://c.de/' 503 "Dienst nicht erreichbar"
nginx_says 127.0.0.1 "/?longurl=http://c.de/" 403 "Erstellen nicht erlaubt"
nginx_says 127.0.0.3 "/?longurl=http://c.de/" 503 "Dienst nicht erreichbar"
echo "nginx proxy test passed"
