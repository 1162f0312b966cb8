#!/usr/bin/env bash
# The Debian package, end to end on this machine (as root): lintian without errors, the unit
# verified and its sandbox at an exposure of 2.0 or less, then install, the service's user and
# folders, the agent run as the service runs it with its logs rotated by the installed logrotate
# rule under steady writing (no line lost or torn), upgrade, remove and purge with dpkg. The
# package is always purged at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || { echo "deb.sh: hace falta root (dpkg instala en el sistema)" >&2; exit 1; }

build=build/default
paq=quelvia-agente
unidad=/lib/systemd/system/$paq.service
trabajo=$(mktemp -d)
fallo() { echo "FALLO: $*" >&2; exit 1; }
limpiar() {
  [ -n "${agente:-}" ] && kill "$agente" 2>/dev/null || true
  dpkg -P "$paq" >/dev/null 2>&1 || true
  rm -rf "$trabajo"
}
trap limpiar EXIT
if dpkg-query -W -f='${Status}' "$paq" 2>/dev/null | grep -q installed; then
  fallo "$paq ya estaba instalado: no se toca una instalación que no es de la prueba"
fi

# Two packages of the same build: the project's version and a later one for the upgrade.
version=$(dpkg-parsechangelog -l "$build/packaging/deb/changelog" -S Version)
( cd "$build" && cpack -G DEB -B "$trabajo/v1" >/dev/null &&
  cpack -G DEB -B "$trabajo/v2" -D CPACK_PACKAGE_VERSION="$version.1" >/dev/null )
deb1=$(ls "$trabajo"/v1/*.deb) deb2=$(ls "$trabajo"/v2/*.deb)

echo "== lintian"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb1" | tee "$trabajo/lintian.txt"

echo "== instalar $version"
dpkg -i "$deb1" >/dev/null
[ "$(quelvia-agente version)" = "quelvia-agente $version" ] || fallo "version"
getent passwd $paq | grep -q ":/var/lib/$paq:" || fallo "usuario del servicio"
[ "$(stat -c '%U %a' /etc/$paq)" = "$paq 700" ] || fallo "permisos de /etc/$paq"
[ "$(stat -c '%U %a' /var/lib/$paq)" = "$paq 750" ] || fallo "permisos de /var/lib/$paq"
[ -L /etc/systemd/system/multi-user.target.wants/$paq.service ] || fallo "servicio no habilitado"
man -w 8 $paq >/dev/null || fallo "página de manual"

echo "== unidad"
systemd-analyze verify "$unidad"
systemd-analyze security --offline=true "$unidad" > "$trabajo/seguridad.txt" || true
grep -i "overall exposure" "$trabajo/seguridad.txt"
systemd-analyze security --offline=true --threshold=20 "$unidad" >/dev/null ||
  fallo "exposición por encima de 2.0"

echo "== configurar como el usuario del servicio"
# The file is the service user's alone; written by that user, as the manual says.
runuser -u $paq -- quelvia-agente configurar -fichero /etc/$paq/agente.json \
  -consola consola.example -nombre prueba
[ "$(stat -c '%U %a' /etc/$paq/agente.json)" = "$paq 600" ] || fallo "permisos de agente.json"
grep -q '"url": "https://consola.example"' /etc/$paq/agente.json || fallo "contenido de agente.json"

echo "== logrotate con escritura constante"
# The agent as the unit starts it (its user, its folders), gateway only, blocking: each blocked
# request is one log line with a path of its own, and no upstream is needed.
puerto=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
runuser -u $paq -- env -i PATH=/usr/bin:/bin QVL_AGENTE_CONF=/etc/$paq/agente.json \
  QVL_DIR=/var/lib/$paq QVL_PUERTO="$puerto" QVL_MODO=bloquear \
  ANTHROPIC_UPSTREAM=http://127.0.0.1:9 quelvia-agente pasarela > "$trabajo/salida.txt" 2>&1 &
agente=$!
python3 tests/paquetes/rotar.py "$puerto" /var/lib/$paq /etc/logrotate.d/$paq "$trabajo/estado"
kill -TERM "$agente"; wait "$agente" || true; agente=

echo "== actualizar a $version.1 (la configuración y los cambios locales se conservan)"
echo "QVL_MODO=bloquear" >> /etc/default/$paq
dpkg -i "$deb2" >/dev/null
[ "$(dpkg-query -W -f='${Version}' $paq)" = "$version.1" ] || fallo "versión tras actualizar"
grep -q '"url": "https://consola.example"' /etc/$paq/agente.json || fallo "configuración perdida"
grep -q '^QVL_MODO=bloquear$' /etc/default/$paq || fallo "cambio local perdido"

echo "== quitar (quedan configuración y datos)"
dpkg -r $paq >/dev/null
[ ! -e /usr/bin/quelvia-agente ] || fallo "binario tras quitar"
[ ! -e "$unidad" ] || fallo "unidad tras quitar"
[ -f /etc/$paq/agente.json ] && [ -f /var/lib/$paq/registro.jsonl ] || fallo "datos perdidos al quitar"
[ -f /etc/default/$paq ] || fallo "ajustes perdidos al quitar"

echo "== purgar"
dpkg -P $paq >/dev/null
for r in /etc/$paq /var/lib/$paq /etc/default/$paq /etc/logrotate.d/$paq \
         /etc/systemd/system/multi-user.target.wants/$paq.service; do
  [ ! -e "$r" ] && [ ! -L "$r" ] || fallo "$r sigue tras purgar"
done
! dpkg-query -W $paq >/dev/null 2>&1 || fallo "paquete sigue registrado"
echo "deb: todo bien"
