# Shared by the DOSBox tests: a DOSBox session, bounded in time, that leaves nothing behind.
# Source it; it needs `work` (a scratch directory) to be set.

# dosbox_conf FILE DRIVE_DIR BATCH [EXTRA_SECTION_LINES...]: a configuration that mounts
# DRIVE_DIR as C:, runs C:\BATCH and ends DOSBox. Extra "[section]" / "key=value" lines are
# appended before [autoexec].
dosbox_conf() {
  local file=$1 drive=$2 batch=$3
  shift 3
  {
    cat <<CONF
[sdl]
fullscreen=false
output=surface
autolock=false
[dosbox]
machine=svga_s3
memsize=4
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=normal
cputype=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[dos]
keyboardlayout=none
CONF
    local line
    for line in "$@"; do echo "$line"; done
    cat <<CONF
[autoexec]
mount c "$drive"
c:
call $batch
exit
CONF
  } >"$file"
}

# dosbox_run SECONDS CONF LOG [ENV=VALUE...]: runs DOSBox with CONF in its own process group;
# after SECONDS the whole group is killed. Returns DOSBox's status (124 on the time limit).
dosbox_run() {
  local limit=$1 conf=$2 log=$3
  shift 3
  local rc=0
  env SDL_AUDIODRIVER=dummy "$@" setsid timeout -k 5 "$limit" dosbox -conf "$conf" -exit >"$log" 2>&1 || rc=$?
  return $rc
}
