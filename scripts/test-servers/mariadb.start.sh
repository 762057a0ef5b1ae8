#!/usr/bin/env bash
# Starts a throwaway MariaDB server for the tests: data in DIR, bound to
# 127.0.0.1:PORT, utf8mb4 by default. Prints the TARNWICK_TEST_MYSQL_* lines
# that test.sh exports. The server's pid is kept in DIR/server.pid for
# mariadb.stop.sh.
#   usage: mariadb.start.sh DIR PORT
set -euo pipefail
DIR=$(realpath -m "$1"); PORT=$2
MARIADBD=/usr/sbin/mariadbd
command -v mariadb-install-db >/dev/null && [ -x "$MARIADBD" ] || { echo "mariadb-server is not installed"; exit 1; }
rm -rf "$DIR"; mkdir -p "$DIR"
PASSWORD=tarnwick-test-pw
# The data folder goes to tmpfs when there is one: the installer's fsyncs
# cost seconds on a plain disk, and test data need not survive.
DATA="$DIR/data"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  DATA=$(mktemp -d /dev/shm/tarnwick-mariadb.XXXXXX)
  echo "$DATA" >"$DIR/datadir"
fi
OPTS=(--no-defaults --datadir="$DATA" --user=root
      --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci
      --innodb-log-file-size=16M --innodb-buffer-pool-size=128M
      --table-definition-cache=8000 --table-open-cache=8000)
install_into() {  # install_into DATADIR
  local opts=("${OPTS[@]}")
  opts[1]="--datadir=$1"
  mariadb-install-db "${opts[@]}" --auth-root-authentication-method=normal --skip-test-db \
      >"$DIR/install.log" 2>&1 || { cat "$DIR/install.log"; exit 1; }
}
if [ "$DATA" != "$DIR/data" ]; then
  # A fresh system database costs the installer's second or two; one made
  # once per server version is kept in tmpfs and copied (46 MB, instant).
  TEMPLATE=/dev/shm/tarnwick-mariadb-template-$("$MARIADBD" --version | md5sum | cut -c1-12)
  if [ ! -f "$TEMPLATE/.complete" ]; then
    TMP=$(mktemp -d /dev/shm/tarnwick-mariadb-install.XXXXXX)
    install_into "$TMP/data"
    touch "$TMP/data/.complete"
    mv -T "$TMP/data" "$TEMPLATE" 2>/dev/null || true  # a starter running at the same time may win
    rm -rf "$TMP"
  fi
  cp -a "$TEMPLATE/." "$DATA/"
  rm -f "$DATA/.complete"
else
  install_into "$DATA"
fi
# The server's temporary tables go to a folder of its own: in the shared
# /tmp anything else that tidies it can take a table's file while a
# statement still uses it.
mkdir -p "$DIR/tmp"
"$MARIADBD" "${OPTS[@]}" --socket="$DIR/mysqld.sock" --port="$PORT" --bind-address=127.0.0.1 \
    --tmpdir="$DIR/tmp" --skip-name-resolve --pid-file="$DIR/mysqld.pid" --log-error="$DIR/err.log" \
    </dev/null >"$DIR/stdout.log" 2>&1 &
echo $! >"$DIR/server.pid"
for _ in $(seq 1 300); do   # up to ~30 s
  if mariadb-admin --no-defaults --socket="$DIR/mysqld.sock" -uroot ping >/dev/null 2>&1; then
    mariadb --no-defaults --socket="$DIR/mysqld.sock" -uroot -e "
      CREATE DATABASE IF NOT EXISTS tarnwick_test;
      CREATE USER 'tarnwick'@'127.0.0.1' IDENTIFIED BY '$PASSWORD';
      CREATE USER 'tarnwick'@'localhost' IDENTIFIED BY '$PASSWORD';
      GRANT ALL ON *.* TO 'tarnwick'@'127.0.0.1' WITH GRANT OPTION;
      GRANT ALL ON *.* TO 'tarnwick'@'localhost' WITH GRANT OPTION;"
    echo "TARNWICK_TEST_MYSQL_HOST=127.0.0.1"
    echo "TARNWICK_TEST_MYSQL_PORT=$PORT"
    echo "TARNWICK_TEST_MYSQL_USER=tarnwick"
    echo "TARNWICK_TEST_MYSQL_PASSWORD=$PASSWORD"
    echo "TARNWICK_TEST_MYSQL_DATABASE=tarnwick_test"
    echo "TARNWICK_TEST_MYSQL_SOCKET=$DIR/mysqld.sock"
    exit 0
  fi
  kill -0 "$(cat "$DIR/server.pid")" 2>/dev/null || { echo "mariadbd died:"; cat "$DIR/err.log"; exit 1; }
  sleep 0.1
done
echo "mariadbd not ready in 30 s"; cat "$DIR/err.log"
kill "$(cat "$DIR/server.pid")" 2>/dev/null || true
exit 1
