#!/usr/bin/env bash
# The install rules and the Debian package, on the real build tree:
#   PackageTest.sh BUILD_DIR VERSION
# Installs into a temporary root (DESTDIR), checks files, modes and owners, verifies the
# service units with systemd-analyze where it exists, builds the package with CPack and
# checks its contents and control data, and runs the maintainer scripts against stand-ins
# of the commands they call.
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsk-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /opt/vorskpolice ] || fail "install prefix is '$prefix', not /opt/vorskpolice"

# --- cmake --install into a temporary root -------------------------------------------
root=$work/root
DESTDIR=$root cmake --install "$build" >"$work/install.log"
owner=$(id -un)

# path, mode
expected=(
  "$prefix/VorskPolice 755"
  "$prefix/Pellview 755"
  "$prefix/libVorsk.so 644"
  "$prefix/pms-send 755"
  "$prefix/VorskSim.sample.ini 644"
  "$prefix/libDoorlockSim.so 644"
  "$prefix/libMemberSim.so 644"
  "$prefix/DoorlockSim.sample.ini 644"
  "$prefix/MemberSim.sample.ini 644"
  "$prefix/libMemberPcsc.so 644"
  "$prefix/MemberPcsc.sample.ini 644"
  "$prefix/Option.sample.ini 644"
  "$prefix/README.md 644"
  "$prefix/vorskpolice.svg 644"
  "$prefix/pellview.svg 644"
  "/lib/systemd/system/vorskpolice.service 644"
  "/lib/systemd/system/vorskpolice@.service 644"
  "/usr/share/applications/vorskpolice.desktop 644"
  "/usr/share/applications/pellview.desktop 644"
  "/usr/share/icons/hicolor/scalable/apps/vorskpolice.svg 644"
  "/usr/share/icons/hicolor/scalable/apps/pellview.svg 644"
  "/usr/share/icons/hicolor/48x48/apps/vorskpolice.png 644"
  "/usr/share/icons/hicolor/48x48/apps/pellview.png 644"
  "/usr/share/icons/hicolor/128x128/apps/vorskpolice.png 644"
  "/usr/share/icons/hicolor/128x128/apps/pellview.png 644"
)
for entry in "${expected[@]}"; do
  read -r path mode <<<"$entry"
  if [ ! -f "$root$path" ]; then fail "not installed: $path"; continue; fi
  actual=$(stat -c '%a %U' "$root$path")
  [ "$actual" = "$mode $owner" ] || fail "$path: mode and owner '$actual', expected '$mode $owner'"
done
# Nothing else lands anywhere: every installed file is in the table.
installed=$(cd "$root" && find . -type f | sed 's/^\.//' | sort)
listed=$(for entry in "${expected[@]}"; do echo "${entry% *}"; done | sort)
[ "$installed" = "$listed" ] || fail "installed files differ from the table: $(diff <(echo "$listed") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"

# The README's backup command works as printed on a fresh install: its folder is installed
# (postinst gives it to the service user).
backup_command=$(grep -m1 -o 'VorskPolice --backup-record-store /opt/vorskpolice/[^ ]*' "$root$prefix/README.md")
[ -n "$backup_command" ] || fail "the README shows no backup command into the program folder"
backup_target=${backup_command##* }
backup_folder=$(dirname "${backup_target#/opt/vorskpolice/}")
[ -d "$root$prefix/$backup_folder" ] || fail "the README's backup folder $prefix/$backup_folder is not installed"

# The README's first-install steps create Option.ini readable by the service user only, with
# sudo and, on a Debian without it, with runuser.
for runner in 'sudo -u vorskpolice' 'runuser -u vorskpolice --'; do
  grep -qF "$runner install -m 600 /opt/vorskpolice/Option.sample.ini /opt/vorskpolice/Option.ini" "$root$prefix/README.md" ||
    fail "the README's first-install steps do not create Option.ini owner-only with $runner"
  grep -qF "$runner /opt/vorskpolice/VorskPolice --set-default-password" "$root$prefix/README.md" ||
    fail "the README's first-install steps do not set the default password with $runner"
done

# The interface instances (the member card mode among them) start after pcscd's socket.
grep -q '^After=.*pcscd\.socket' "$root/lib/systemd/system/vorskpolice@.service" ||
  fail "vorskpolice@.service does not start after pcscd.socket"

# The installed programs run from the folder and tell their version.
for program in VorskPolice Pellview; do
  out=$("$root$prefix/$program" --version) || fail "$program --version failed"
  [ "$out" = "$program $version" ] || fail "$program --version said '$out'"
done

# Desktop entries start the installed programs and name installed icons.
for entry in vorskpolice:VorskPolice pellview:Pellview; do
  name=${entry%%:*} program=${entry##*:}
  desktop=$root/usr/share/applications/$name.desktop
  grep -qx "Exec=$prefix/$program" "$desktop" || fail "$name.desktop does not start $prefix/$program"
  grep -qx "Icon=$name" "$desktop" || fail "$name.desktop does not name the icon $name"
  [ "$name" = pellview ] || grep -q '^Comment=.*for a desk that does not run the service vorskpolice$' "$desktop" ||
    fail "$name.desktop does not say it is for a desk without the service"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "$name.desktop is not valid"
  fi
done

# The service units: run headless as the service user, restart on failure, hardened, with
# only the program folder writable.
for unit in vorskpolice.service vorskpolice@.service; do
  file=$root/lib/systemd/system/$unit
  for line in "User=vorskpolice" "Restart=on-failure" "NoNewPrivileges=yes" \
              "ProtectSystem=strict" "ReadWritePaths=$prefix" "PrivateTmp=yes" \
              "KillSignal=SIGTERM" "Type=notify" "WatchdogSec=30"; do
    grep -qx "$line" "$file" || fail "$unit lacks $line"
  done
  grep -q "^ExecStart=$prefix/VorskPolice --headless" "$file" || fail "$unit does not start the server headless"
  # Nothing answers on the network before the hotel has written its Option.ini.
  [ "$(sed -n '/^\[Unit\]/,/^\[/p' "$file" | grep -c "^ConditionPathExists=$prefix/Option.ini\$")" = 1 ] ||
    fail "$unit does not wait for $prefix/Option.ini in its [Unit] section"
done
grep -qx "ExecStart=$prefix/VorskPolice --headless --mode %i \$VORSK_DRIVER" \
  "$root/lib/systemd/system/vorskpolice@.service" || fail "the instance unit does not pass its mode"
if command -v systemd-analyze >/dev/null; then
  # A copy of the installed root with the system's own targets and users beside our units,
  # so the units are verified as the system would load them.
  verify=$work/verify-root
  cp -a "$root" "$verify"
  mkdir -p "$verify/etc"
  cp -a /lib/systemd/system/*.target /lib/systemd/system/*.slice "$verify/lib/systemd/system/"
  cp /etc/passwd /etc/group "$verify/etc/"
  # The door lock instance with the driver override exactly as the installed README shows it.
  override=$(grep -m1 '^ *Environment="\?VORSK_DRIVER=' "$root$prefix/README.md" | sed 's/^ *//')
  [ -n "$override" ] || fail "the README shows no driver override"
  mkdir -p "$verify/etc/systemd/system/vorskpolice@doorlock.service.d"
  printf '[Service]\n%s\n' "$override" >"$verify/etc/systemd/system/vorskpolice@doorlock.service.d/override.conf"
  for unit in vorskpolice.service vorskpolice@doorlock.service; do
    template=${unit/@doorlock/@}
    # A warning (an unknown setting, a bad value) fails too, not only an error.
    if ! SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --root="$verify" \
         "$verify/lib/systemd/system/$template:$unit" >"$work/verify.log" 2>&1 ||
       [ -s "$work/verify.log" ]; then
      fail "systemd-analyze verify $unit: $(cat "$work/verify.log")"
    fi
  done
else
  echo "systemd-analyze not present: units not verified"
fi

# --- the Debian package ------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/vorskpolice_*.deb 2>/dev/null | head -1)
if [ -z "$deb" ]; then
  fail "no package built"
else
  [ "$(dpkg-deb -f "$deb" Package)" = vorskpolice ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
  # The service user, a font with Chinese glyphs (else the windows show boxes), Qt's SQLite
  # driver and the translations; Qt's PostgreSQL driver for a shared store, recommended.
  # (shlibdeps adds the libraries the programs link against after these.)
  depends=$(dpkg-deb -f "$deb" Depends)
  contents=$(dpkg-deb -c "$deb")
  for dependency in adduser 'fonts-wqy-microhei | fonts-noto-cjk' libqt6sql6-sqlite qt6-translations-l10n; do
    echo ", $depends," | grep -qF ", $dependency," || fail "the package does not depend on '$dependency': $depends"
  done
  [ "$(dpkg-deb -f "$deb" Recommends)" = "libqt6sql6-psql, sqlite3, pcscd" ] ||
    fail "the package recommends '$(dpkg-deb -f "$deb" Recommends)', not libqt6sql6-psql, sqlite3 and pcscd"
  # systemd's library, for the service's word to systemd (found by shlibdeps).
  echo ", $depends," | grep -q ", libsystemd0" || fail "the package does not depend on libsystemd0: $depends"
  # The folder of the README's backup command is in the package.
  echo "$contents" | grep -Eq "^d.* root/root .* \.$prefix/$backup_folder/\$" ||
    fail "package: no folder $prefix/$backup_folder/"
  # The PC/SC member card driver's library, and pcscd recommended.
  echo ", $depends" | grep -qF ", libpcsclite1" || fail "the package does not depend on libpcsclite1: $depends"
  # Every file of the cmake install, owned by root, with the same modes.
  for entry in "${expected[@]}"; do
    read -r path mode <<<"$entry"
    perms=$( [ "$mode" = 755 ] && echo '-rwxr-xr-x' || echo '-rw-r--r--')
    path=${path//./\\.}
    echo "$contents" | grep -Eq "^$perms root/root .* \.$path\$" || fail "package: $path not $perms root/root"
  done
  dpkg-deb -e "$deb" "$work/control"
  for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "package: no executable $script"
  done

  # The maintainer scripts against stand-ins that record their calls. No service user yet
  # (getent finds none), no systemd running in the stand-in world.
  stubs=$work/stubs
  mkdir -p "$stubs"
  for command in adduser chown chmod systemctl rmdir deb-systemd-helper; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$work/calls" >"$stubs/$command"
    chmod +x "$stubs/$command"
  done
  printf '#!/bin/sh\nexit 2\n' >"$stubs/getent"
  chmod +x "$stubs/getent"
  run() { : >"$work/calls"; PATH="$stubs:$PATH" sh "$work/control/$1" "${@:2}" >/dev/null; cat "$work/calls"; }

  calls=$(run postinst configure)
  expected_calls="adduser --system --group --no-create-home --home $prefix --gecos VorskPolice interface server vorskpolice
adduser --quiet vorskpolice dialout
chown vorskpolice:vorskpolice $prefix
chmod 2770 $prefix
chown -h vorskpolice:vorskpolice $prefix/backup
chmod 0700 $prefix/backup
deb-systemd-helper enable vorskpolice.service"
  # Without a running systemd (a chroot) the first install enables the unit all the same.
  [ "$calls" = "$expected_calls" ] || fail "postinst configure called: $calls"
  # An upgrade's other steps leave the folder alone.
  [ -z "$(run postinst abort-upgrade)" ] || fail "postinst abort-upgrade changed something"
  # An upgrade without systemd leaves the hotel's choice of enabled units.
  run postinst configure 1.0.0.0 | grep -q deb-systemd-helper && fail "postinst upgrade without systemd enabled the unit"
  calls=$(run prerm remove)
  [ "$calls" = "deb-systemd-helper disable vorskpolice.service" ] || fail "prerm remove without systemd called: $calls"

  # With systemd running: the first install enables the police interface and asks for its
  # start, which its unit's condition holds back until Option.ini exists; an upgrade keeps
  # the hotel's choices and restarts what runs, every instance included; only a removal
  # stops everything and disables every enabled unit: the police interface and each enabled
  # instance (the links that systemctl enable made), each once.
  mkdir -p "$work/systemd-run"
  config=$work/systemd-config
  mkdir -p "$config/multi-user.target.wants" "$config/graphical.target.wants"
  for unit in vorskpolice@doorlock.service vorskpolice@member.service; do
    ln -s "/lib/systemd/system/vorskpolice@.service" "$config/multi-user.target.wants/$unit"
  done
  ln -s "/lib/systemd/system/vorskpolice@.service" "$config/graphical.target.wants/vorskpolice@member.service"
  ln -s /lib/systemd/system/other.service "$config/multi-user.target.wants/other.service"
  getent_user=$stubs/getent-user
  printf '#!/bin/sh\necho "vorskpolice:x:999:999::%s:/usr/sbin/nologin"\n' "$prefix" >"$getent_user"
  chmod +x "$getent_user"
  cp "$getent_user" "$stubs/getent"
  systemd_run() { VORSK_SYSTEMD_RUN=$work/systemd-run VORSK_SYSTEMD_CONFIG=$config run "$@"; }
  while IFS='|' read -r arguments expected_calls; do
    calls=$(systemd_run $arguments | { grep '^systemctl\|^deb-systemd-helper' || true; } | tr '\n' ';')
    [ "$calls" = "$expected_calls" ] || fail "with systemd, $arguments called: $calls (expected $expected_calls)"
  done <<'CASES'
postinst configure|systemctl daemon-reload;systemctl enable vorskpolice.service;systemctl start vorskpolice.service;
postinst configure 1.0.0.0|systemctl daemon-reload;systemctl try-restart vorskpolice.service vorskpolice@*.service;
prerm upgrade 1.0.0.1|
prerm remove|systemctl stop vorskpolice.service vorskpolice@*.service;systemctl disable vorskpolice.service vorskpolice@member.service vorskpolice@doorlock.service;
CASES
  # Without an enabled instance only the police interface is disabled.
  rm "$config"/*.wants/vorskpolice@*
  calls=$(systemd_run prerm remove | grep '^systemctl disable' || true)
  [ "$calls" = "systemctl disable vorskpolice.service" ] || fail "prerm remove without instances called: $calls"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package and install: all checks passed"
