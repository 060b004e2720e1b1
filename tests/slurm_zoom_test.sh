#!/usr/bin/env bash
# scripts/slurm-zoom.sh on a real single-node Slurm started here, in a temporary folder: a zoom
# of four keyframe tasks, one of which is killed in the middle of a keyframe. Its task must put
# itself back in the queue and draw what is missing, the keyframes must be byte for byte those of
# one process drawing them all, no keyframe may be drawn twice, and each job must start only
# after the one it depends on has finished.
#
# Needs root (the daemons) and the packages slurm-wlm and munge; without them the test is
# skipped, except under CI=true, where it must run.
set -euo pipefail
RENDER="$(realpath "$1")"
MOVIE=""  # vortelle-movie, when the build has it
[ -z "${2:-}" ] || MOVIE="$(realpath "$2")"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCRIPT="$ROOT/scripts/slurm-zoom.sh"
readonly SKIP=77 TASKS=4 VICTIM=1
# The render options of every job and of the reference: a limit above the location's own, so
# that an orbit computed without them would be too short for the keyframes.
readonly DRAW=(--size 160x90 --iterations 5000)

fail() { echo "slurm zoom: $*" >&2; exit 1; }

# What the script refuses before it submits anything: no Slurm is needed for these.
usage_cases() {
    local loc="$1"
    # expected status | message on stderr | arguments
    cat <<EOF
2|give LOCATION and DIR|$loc
2|is not a readable location file|$loc.none $loc.dir
2|--tasks needs a whole number >= 1|$loc $loc.dir --tasks 0
2|--tasks needs a whole number >= 1|$loc $loc.dir --tasks 2x
2|--retries needs a whole number >= 0|$loc $loc.dir --retries -1
2|--task is given to each array task|$loc $loc.dir --task 0/2
2|--keyframes is given to every job|$loc $loc.dir --keyframes=other
0|Usage: slurm-zoom.sh LOCATION DIR|--help
EOF
}
check_usage() {
    local work status want message args out
    work="$(mktemp -d)"
    printf 'Re: 0\nIm: 0\nZoom: 1\n' >"$work/loc.txt"
    while IFS='|' read -r want message args; do
        status=0
        # shellcheck disable=SC2086  # the arguments hold no spaces
        out="$(VORTELLE_RENDER="$RENDER" bash "$SCRIPT" $args 2>&1)" || status=$?
        [ "$status" = "$want" ] || fail "slurm-zoom.sh $args: status $status, not $want: $out"
        grep -qF -- "$message" <<<"$out" || fail "slurm-zoom.sh $args said '$out', not '$message'"
    done < <(usage_cases "$work/loc.txt")
    [ ! -e "$work/loc.txt.dir" ] || fail "a refused submission made its folder"
    rm -rf "$work"
}
check_usage

missing=""
for tool in munged slurmctld slurmd sbatch scontrol squeue sinfo scancel; do
    command -v "$tool" >/dev/null || missing="$missing $tool"
done
why=""
[ "$(id -u)" -eq 0 ] || why="needs root to start the Slurm daemons"
[ -z "$missing" ] || why="missing${missing} (packages slurm-wlm munge)"
if [ -n "$why" ]; then
    [ "${CI:-}" != true ] || fail "$why; under CI this test must run"
    echo "slurm zoom: skipped: $why"
    exit "$SKIP"
fi

T="$(mktemp -d /tmp/vortelle-slurm.XXXXXX)"
chmod 755 "$T"
export SLURM_CONF="$T/slurm.conf"
started=()  # the pid files of the daemons started here

# Every wait below is bounded: until CMD succeeds, at most SECONDS seconds.
wait_for() {
    local seconds="$1"
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

pid_of() { cat "$1" 2>/dev/null || true; }
gone() { ! kill -0 "$1" 2>/dev/null; }
no_jobs() {
    local ids
    ids="$(squeue -h -o %i 2>/dev/null)" && [ -z "$ids" ]
}

cleanup() {
    local status=$?
    set +e
    if [ -n "${victim:-}" ]; then kill -KILL "$victim" 2>/dev/null; fi
    if [ -f "$T/ctld.pid" ]; then
        scancel --full --quiet --user=root 2>/dev/null
        wait_for 20 no_jobs
        scontrol shutdown >/dev/null 2>&1
    fi
    local f pid
    for f in "${started[@]}"; do
        pid="$(pid_of "$f")"
        [ -n "$pid" ] || continue
        wait_for 15 gone "$pid" || kill -KILL "$pid" 2>/dev/null
    done
    if [ "$status" -ne 0 ]; then
        echo "--- the jobs' and the daemons' logs (last lines) ---" >&2
        tail -n 12 "$T"/*/logs/*.out "$T"/logs/ctld.log "$T"/logs/d.log >&2 2>/dev/null
    fi
    rm -rf "$T"
    exit "$status"
}
trap cleanup EXIT
# A signal ends the test through its exit, so that the daemons are stopped then too.
trap 'exit 143' TERM INT HUP

# Two ports nobody listens on, from a range the system does not hand out to clients.
free_ports() {
    local taken p found=()
    taken="$(ss -Htan 2>/dev/null | awk '{ n = split($4, a, ":"); print a[n] }')"
    for ((p = 16800 + RANDOM % 400; ${#found[@]} < 2 && p < 17800; p++)); do
        grep -qx "$p" <<<"$taken" || found+=("$p")
    done
    [ ${#found[@]} -eq 2 ] || fail "found no free ports"
    echo "${found[@]}"
}

start_slurm() {
    local host cpus ports
    host="$(hostname -s)"
    cpus="$(nproc)"
    read -r -a ports <<<"$(free_ports)"
    mkdir -p "$T/munge" "$T/state" "$T/spool" "$T/logs"
    dd if=/dev/urandom of="$T/munge/munge.key" bs=1024 count=1 status=none
    chmod 700 "$T/munge"
    chmod 600 "$T/munge/munge.key"
    started+=("$T/munge/munged.pid")
    munged --force --key-file="$T/munge/munge.key" --socket="$T/munge.sock" \
        --pid-file="$T/munge/munged.pid" --log-file="$T/logs/munged.log" \
        --seed-file="$T/munge/seed" || fail "munged did not start"
    cat >"$SLURM_CONF" <<EOF
ClusterName=vortelletest
SlurmctldHost=$host(127.0.0.1)
AuthType=auth/munge
AuthInfo=socket=$T/munge.sock,cred_expire=5
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/ctld.pid
SlurmdPidFile=$T/d.pid
SlurmctldLogFile=$T/logs/ctld.log
SlurmdLogFile=$T/logs/d.log
# A short credential life and a quick scheduler: a requeued job is held for the credential's
# life and then waits for the next scheduling pass.
SchedulerParameters=sched_interval=2,bf_interval=1
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobRequeue=1
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
    started+=("$T/ctld.pid" "$T/d.pid")
    slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
    slurmd -f "$SLURM_CONF" || fail "slurmd did not start"
    node_idle() { sinfo -h -o %T 2>/dev/null | grep -qx idle; }
    wait_for 60 node_idle || fail "the node did not become idle: $(sinfo 2>&1)"
}

start_slurm

# The location, and the keyframes one process draws of it: what the cluster must reproduce.
# Names with spaces and a quote: what the script hands to sbatch and the jobs stays whole.
cat >"$T/deep zoom.txt" <<'EOF2'
Re: -1.759817130804847813610825010561798238243999999999999999999800
Im: -0.012593310799749865383746631843264858450340000000000000000000
Zoom: 1.00e014
Iterations: 4036
EOF2
"$RENDER" --quiet --location "$T/deep zoom.txt" "${DRAW[@]}" --keyframes "$T/reference" ||
    fail "the reference keyframes were not drawn"
frames=$(find "$T/reference" -name 'keyframe-*.exr' | wc -l)
[ "$frames" -ge $((2 * TASKS)) ] || fail "only $frames reference keyframes"
frame_file() { printf '%s/keyframe-%05d.exr' "$1" "$2"; }
[ -f "$(frame_file "$T/reference" 0)" ] || fail "keyframes are not named as this test expects"

# vortelle-render as the jobs run it, with two hooks: the orbit job takes two seconds longer, so
# that a job started before it has ended shows in the times; and the first attempt of task
# VICTIM stops itself before it starts, so that this test can step it into a keyframe.
cat >"$T/render" <<EOF2
#!/usr/bin/env bash
case " \$* " in *" --orbit-only "*) sleep 2 ;; esac
if [ "\${SLURM_ARRAY_TASK_ID:-}" = $VICTIM ] && [ "\${SLURM_RESTART_COUNT:-0}" = 0 ]; then
    echo \$\$ >"$T/victim.pid"
    kill -STOP \$\$
fi
exec "$RENDER" "\$@"
EOF2
chmod +x "$T/render"

movie_opts=(--no-movie)
[ -z "$MOVIE" ] || movie_opts=()
cpus=2
[ "$(nproc)" -ge 2 ] || cpus=1
submitted="$(date +%s.%N)"
out="$(cd "$T" && VORTELLE_RENDER="$T/render" VORTELLE_MOVIE="$MOVIE" bash "$SCRIPT" "deep zoom.txt" \
    "key frames'" --tasks "$TASKS" "${DRAW[@]}" "${movie_opts[@]}" -- --cpus-per-task="$cpus")" ||
    fail "slurm-zoom.sh failed: $out"
echo "$out"
job_id() { sed -n "s/^$1 job: \([0-9][0-9]*\).*/\1/p" <<<"$out"; }
orbit_job="$(job_id orbit)"
array_job="$(job_id keyframes)"
movie_job="$(job_id movie)"
if [ -z "$orbit_job" ] || [ -z "$array_job" ]; then fail "the job ids were not printed"; fi
[ -n "$MOVIE" ] && [ -z "$movie_job" ] && fail "no movie job"
DIR="$T/key frames'"
log="$DIR/logs/keyframes-${array_job}_${VICTIM}.out"

# The victim, stopped before it starts. It runs in steps of a few milliseconds until it has
# finished a keyframe and is in the middle of the next one of its share: as many files of the
# share as lines that say a keyframe was drawn, so one is begun and not yet in place.
share=()
for ((k = VICTIM; k < frames; k += TASKS)); do share+=("$k"); done
victim_stopped() {
    victim="$(pid_of "$T/victim.pid")"
    [ -n "$victim" ] && [ "$(sed 's/.*) //' "/proc/$victim/stat" 2>/dev/null | cut -d' ' -f1)" = T ]
}
victim_or_cancelled() {
    victim_stopped && return 0
    squeue -h -o %i 2>/dev/null | grep -q "^${array_job}_" && return 1
    fail "the keyframe tasks ended or were cancelled before task $VICTIM started"
}
wait_for 120 victim_or_cancelled || fail "task $VICTIM never started"
share_files() {
    local k n=0
    for k in "${share[@]}"; do [ -f "$(frame_file "$DIR" "$k")" ] && n=$((n + 1)); done
    echo "$n"
}
killed=""
most_threads=0
for ((step = 0; step < 3000; step++)); do
    if ! { kill -CONT "$victim" 2>/dev/null && sleep 0.003 && kill -STOP "$victim" 2>/dev/null &&
        wait_for 5 victim_stopped; }; then
        fail "task $VICTIM ended before it was caught inside a keyframe of its share"
    fi
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$victim/status" 2>/dev/null) || threads=0
    [ "${threads:-0}" -le "$most_threads" ] || most_threads="$threads"
    drawn=$(grep -c 'drawn in' "$log" 2>/dev/null) || drawn=0
    files=$(share_files)
    if [ "$drawn" -ge 1 ] && [ "$drawn" -lt ${#share[@]} ] && [ "$files" = "$drawn" ]; then
        killed="${share[$drawn]}"
        kill -KILL "$victim"
        break
    fi
    [ "$drawn" -lt ${#share[@]} ] || fail "task $VICTIM finished before it could be killed"
done
[ -n "$killed" ] || fail "task $VICTIM was never caught inside a keyframe"
wait_for 10 gone "$victim" || fail "the killed render is still running"
victim=""
[ ! -e "$(frame_file "$DIR" "$killed")" ] || fail "keyframe $killed was complete when killed"
echo "killed task $VICTIM while it drew keyframe $killed, at most $most_threads threads"
# --cpus-per-task reached the render: with --threads N it runs at most 2N + 1 threads (5 seen
# at N = 2), and a sanitizer's runtime adds its own (6 seen under ThreadSanitizer); with all the
# cores of a larger machine it runs more (31 on 15 cores).
most_allowed=$((2 * cpus + 3))
if [ "$(nproc)" -gt "$most_allowed" ] && [ "$most_threads" -gt "$most_allowed" ]; then
    fail "task $VICTIM ran $most_threads threads on $cpus cores"
fi

wait_for 180 no_jobs || fail "the jobs did not end: $(squeue 2>&1)"
echo "from submission to the last job's end: $(awk -v a="$submitted" -v b="$(date +%s.%N)" \
    'BEGIN { printf "%.1f", b - a }') s"

# Slurm's record of each job: "state exit start end restarts", one line per job or array task.
records() {
    scontrol -o show job "$1" | while read -r line; do
        local f out=""
        for f in JobState ExitCode StartTime EndTime Restarts; do
            out="$out $(grep -o " $f=[^ ]*" <<<" $line" | cut -d= -f2)"
        done
        echo "${out# }"
    done
}
orbit_rec="$(records "$orbit_job")"
array_rec="$(records "$array_job")"
echo "orbit: $orbit_rec"
echo "keyframe tasks:"
echo "$array_rec"
[ "$(wc -l <<<"$array_rec")" = "$TASKS" ] || fail "the array job has not $TASKS tasks"
ended_well() { awk '$1 != "COMPLETED" || $2 != "0:0" { bad = 1 } END { exit bad }' <<<"$1"; }
ended_well "$orbit_rec" || fail "the orbit job did not end well: $orbit_rec"
# Slurm keeps the times of a job's last attempt only: jobs that had no cause to fail ran once.
ran_once() { [ "$(cut -d' ' -f5 <<<"$1")" = 0 ]; }
ran_once "$orbit_rec" || fail "the orbit job was run again: $orbit_rec"
ended_well "$array_rec" || fail "a keyframe task did not end well"
[ "$(awk '{ n += $5 } END { print n }' <<<"$array_rec")" = 1 ] ||
    fail "not exactly one keyframe task was run again"

# The times as Slurm has them (to the second, as text of one format): no task started before
# the orbit ended, the movie not before every task ended.
orbit_end="$(cut -d' ' -f4 <<<"$orbit_rec")"
first_start="$(cut -d' ' -f3 <<<"$array_rec" | sort | head -n1)"
last_end="$(cut -d' ' -f4 <<<"$array_rec" | sort | tail -n1)"
[[ ! "$first_start" < "$orbit_end" ]] || fail "a keyframe task started at $first_start, before the orbit ended at $orbit_end"
if [ -n "$movie_job" ]; then
    movie_rec="$(records "$movie_job")"
    echo "movie: $movie_rec"
    ended_well "$movie_rec" || fail "the movie job did not end well: $movie_rec"
    ran_once "$movie_rec" || fail "the movie job was run again: $movie_rec"
    movie_start="$(cut -d' ' -f3 <<<"$movie_rec")"
    [[ ! "$movie_start" < "$last_end" ]] || fail "the movie started at $movie_start, before the last keyframe task ended at $last_end"
    [ -s "$DIR/zoom.mp4" ] || fail "the movie job wrote no movie"
    [ "$(head -c 8 "$DIR/zoom.mp4" | tail -c 4)" = ftyp ] || fail "zoom.mp4 is not an MP4 file"
fi

# The keyframes are those of one process, and each was drawn once: the killed one only in the
# second attempt, which found the others of its share complete.
(cd "$T/reference" && ls keyframe-*.exr) >"$T/want.txt"
(cd "$DIR" && ls keyframe-*.exr) >"$T/got.txt"
cmp -s "$T/want.txt" "$T/got.txt" || fail "other keyframe files than one process draws"
for ((k = 0; k < frames; k++)); do
    cmp -s "$(frame_file "$T/reference" "$k")" "$(frame_file "$DIR" "$k")" ||
        fail "keyframe $k differs from the one a single process draws"
    n=$(cat "$DIR"/logs/keyframes-*.out | grep -c "^keyframe $k (.*drawn in") || true
    [ "$n" = 1 ] || fail "keyframe $k was drawn $n times"
done
cmp -s "$T/reference/manifest.txt" "$DIR/manifest.txt" || fail "the manifests differ"
# The orbit job computed the shared orbit, and no task had to.
computed="$(cat "$DIR"/logs/*.out | grep -c 'reference orbit computed')" || true
if [ "$computed" != 1 ] || ! grep -q 'reference orbit computed' "$DIR/logs/orbit-$orbit_job.out"; then
    fail "the orbit was computed $computed times, not once by the orbit job"
fi
grep -q "attempt 2 of" "$log" || fail "task $VICTIM's second attempt is not in its log"
grep -q "^keyframe ${share[0]} (.*already complete" "$log" ||
    fail "the second attempt drew keyframe ${share[0]} again"

# Failures that do not go away: a job is tried --retries more times and then fails for good, a
# usage error (status 2) is not tried again, and the jobs after a failed one are cancelled.
for status in 1 2; do
    printf '#!/bin/sh\nexit %s\n' "$status" >"$T/exit$status"
    chmod +x "$T/exit$status"
done
submit_failing() {
    local status="$1" out
    out="$(cd "$T" && VORTELLE_RENDER="$T/exit$status" VORTELLE_MOVIE="$T/exit$status" \
        bash "$SCRIPT" "deep zoom.txt" "fails$status" --tasks 2 --retries 1 "${DRAW[@]}")" ||
        fail "slurm-zoom.sh failed: $out"
    sed -n 's/^[a-z]* job: \([0-9][0-9]*\).*/\1/p' <<<"$out" | tr '\n' ' '
}
read -r -a retried <<<"$(submit_failing 1)"
read -r -a refused <<<"$(submit_failing 2)"
if [ ${#retried[@]} != 3 ] || [ ${#refused[@]} != 3 ]; then fail "three job ids were not printed"; fi
wait_for 90 no_jobs || fail "the failing jobs did not end: $(squeue 2>&1)"
expect_record() {
    local job="$1" want="$2" got
    got="$(records "$job" | cut -d' ' -f1,2,5 | sort -u | tr '\n' ' ')"
    [ "$got" = "$want " ] || fail "job $job: '$got', not '$want'"
}
expect_record "${retried[0]}" "FAILED 1:0 1"
expect_record "${refused[0]}" "FAILED 2:0 0"
for job in "${retried[@]:1}" "${refused[@]:1}"; do expect_record "$job" "CANCELLED 0:0 0"; done
grep -q "attempt 2 of 2" "$T/fails1/logs/orbit-${retried[0]}.out" ||
    fail "the failing orbit job's second attempt is not in its log"

echo "slurm zoom: ok ($frames keyframes, $TASKS tasks, keyframe $killed killed and drawn again)"
