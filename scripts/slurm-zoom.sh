#!/usr/bin/env bash
# A zoom video on a Slurm cluster: the shared reference orbit as one job, the keyframes as an
# array job after it (task I of N draws `--task I/N`), and the movie as a job after the array.
# Every job that fails is put back in the queue a bounded number of times: Slurm's own requeue
# covers only node failures, so the job script asks for it itself. A keyframe drawn before the
# failure is kept, so a second attempt draws only what is missing.
#
# This file is also the batch script of the three jobs (its first argument then is --job).
set -euo pipefail

readonly PROGRAM=slurm-zoom

usage() {
    cat <<'EOF'
Usage: slurm-zoom.sh LOCATION DIR [options] [render options] [-- sbatch options]

Submits the keyframes of a zoom out from LOCATION (a location file) into DIR, and the movie
made of them, to Slurm, and prints the ids of the three jobs:

  orbit      vortelle-render --location LOCATION --keyframes DIR --orbit-only [render options]
  keyframes  an array job of N tasks after the orbit job; task I runs
             vortelle-render --location LOCATION --keyframes DIR [render options] --task I/N
  movie      after every task: vortelle-movie DIR OUT [movie options]

Options:
  --tasks N                the keyframe tasks of the array job (default 16)
  --retries R              how many times a failed job is put back in the queue (default 3);
                           a usage error (exit status 2) is not retried
  --out FILE               the movie (default DIR/zoom.mp4)
  --fps N                  passed on to vortelle-movie
  --octaves-per-second X   passed on to vortelle-movie
  --movie-size WxH         vortelle-movie's --size (default: the keyframes' size)
  --movie-option ARG       one more argument for vortelle-movie (e.g. --movie-option
                           --crf --movie-option 18); may be repeated
  --no-movie               submit the orbit and the keyframes only
  --help                   this text

Every other option up to "--" is a render option, passed to vortelle-render as it is (for
example --size 1920x1080 --iterations 50000). With --cpus-per-task among the sbatch options,
both programs draw on that many threads unless their options give --threads. The
sbatch options after "--" go to all three jobs (for example --partition, --time, --account).

The job logs are DIR/logs/<job>-<id>.out, kept across attempts.
The programs: $VORTELLE_RENDER and $VORTELLE_MOVIE, else those of this checkout's newest
build (build/*/), else those on the PATH. Their paths, LOCATION and DIR must be the same on
the compute nodes (a shared file system).
EOF
}

die() {
    echo "$PROGRAM: $*" >&2
    exit 2
}

# --- Inside a job -------------------------------------------------------------------------

# Runs the command; on failure puts this job (this task of an array) back in the queue while
# it has been restarted fewer than RETRIES times.
run_job() {
    local retries="$1"
    shift
    local attempt="${SLURM_RESTART_COUNT:-0}"
    local self="${SLURM_JOB_ID:?not inside a Slurm job}"
    if [ -n "${SLURM_ARRAY_JOB_ID:-}" ]; then
        self="${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}"
    fi
    echo "$PROGRAM: job $self, attempt $((attempt + 1)) of $((retries + 1)) on $(hostname)"
    local status=0
    "$@" || status=$?
    if [ "$status" -eq 0 ]; then
        echo "$PROGRAM: job $self done"
        return 0
    fi
    if [ "$status" -eq 2 ] || [ "$attempt" -ge "$retries" ]; then
        echo "$PROGRAM: job $self failed with status $status; not retried" >&2
        return "$status"
    fi
    echo "$PROGRAM: job $self failed with status $status; putting it back in the queue" >&2
    # The requeue ends this run; the status only counts if the requeue itself was refused.
    scontrol requeue "$self" || return "$status"
    return 0
}

# The array task's share: SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT, which must be the N
# the job was submitted with (an array cut down by hand would silently lose keyframes).
keyframe_task() {
    local tasks="$1"
    local id="${SLURM_ARRAY_TASK_ID:?not an array task}"
    local count="${SLURM_ARRAY_TASK_COUNT:?not an array task}"
    if [ "$count" != "$tasks" ]; then
        echo "$PROGRAM: the array has $count tasks, but the keyframes were shared out among $tasks" >&2
        return 2
    fi
    printf '%s/%s\n' "$id" "$count"
}

# --job KIND RETRIES TASKS -- COMMAND...
job_main() {
    local kind="$1" retries="$2" tasks="$3"
    shift 4
    local threads=()
    if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then
        # First, so that a --threads among the options wins.
        threads=(--threads "$SLURM_CPUS_PER_TASK")
    fi
    local cmd=("$1" "${threads[@]}" "${@:2}")
    if [ "$kind" = keyframes ]; then
        local task
        task="$(keyframe_task "$tasks")" || exit 2
        cmd+=(--task "$task")
    fi
    run_job "$retries" "${cmd[@]}"
}

# --- Submitting ---------------------------------------------------------------------------

# The program NAME: from the variable VAR, else the newest build of this checkout, else PATH.
find_program() {
    local name="$1" var="$2"
    local given="${!var:-}"
    if [ -n "$given" ]; then
        [ -x "$given" ] || die "$var=$given is not an executable program"
        realpath "$given"
        return
    fi
    local root newest="" f
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    for f in "$root"/build/*/"$name" "$root"/build/*/src/*/"$name"; do
        if [ -x "$f" ] && { [ -z "$newest" ] || [ "$f" -nt "$newest" ]; }; then
            newest="$f"
        fi
    done
    if [ -z "$newest" ]; then
        newest="$(command -v "$name")" || die "$name not found: build it or set $var"
    fi
    realpath "$newest"
}

# sbatch --parsable, printing the job id alone (without ";cluster").
submit() {
    local out
    out="$(sbatch --parsable "$@")" || die "sbatch refused the job: sbatch $*"
    out="${out%%;*}"
    [[ "$out" =~ ^[0-9]+$ ]] || die "sbatch printed '$out', not a job id"
    printf '%s\n' "$out"
}

# The whole number VALUE of OPTION, at least LEAST, in plain decimal ("08" is 8).
whole_number() {
    local option="$1" value="$2" least="$3"
    if ! [[ "$value" =~ ^[0-9]{1,7}$ ]] || [ $((10#$value)) -lt "$least" ]; then
        die "$option needs a whole number >= $least, not '$value'"
    fi
    echo $((10#$value))
}

submit_main() {
    [ $# -ge 1 ] || { usage >&2; exit 2; }
    case "$1" in --help | -h) usage; exit 0 ;; esac
    [ $# -ge 2 ] || die "give LOCATION and DIR (try --help)"
    local location="$1" dir="$2"
    shift 2
    if ! [ -f "$location" ] || ! [ -r "$location" ]; then
        die "$location is not a readable location file"
    fi
    local tasks=16 retries=3 out="" movie=1
    local render_opts=() movie_opts=() sbatch_opts=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --help | -h) usage; exit 0 ;;
            --tasks) [ $# -ge 2 ] || die "--tasks needs N"; tasks="$(whole_number --tasks "$2" 1)"; shift 2 ;;
            --retries) [ $# -ge 2 ] || die "--retries needs R"; retries="$(whole_number --retries "$2" 0)"; shift 2 ;;
            --out) [ $# -ge 2 ] || die "--out needs FILE"; out="$2"; shift 2 ;;
            --fps | --octaves-per-second)
                [ $# -ge 2 ] || die "$1 needs a value"; movie_opts+=("$1" "$2"); shift 2 ;;
            --movie-size) [ $# -ge 2 ] || die "--movie-size needs WxH"; movie_opts+=(--size "$2"); shift 2 ;;
            --movie-option) [ $# -ge 2 ] || die "--movie-option needs ARG"; movie_opts+=("$2"); shift 2 ;;
            --no-movie) movie=0; shift ;;
            --) shift; sbatch_opts=("$@"); break ;;
            --task | --task=*) die "--task is given to each array task; give --tasks N" ;;
            --keyframes | --keyframes=* | --location | --location=* | --orbit-only)
                die "${1%%=*} is given to every job; give LOCATION and DIR" ;;
            *) render_opts+=("$1"); shift ;;
        esac
    done
    local render movie_bin="" self
    render="$(find_program vortelle-render VORTELLE_RENDER)"
    [ "$movie" = 0 ] || movie_bin="$(find_program vortelle-movie VORTELLE_MOVIE)"
    command -v sbatch >/dev/null || die "sbatch not found: is this a Slurm login node?"
    self="$(realpath "${BASH_SOURCE[0]}")"
    location="$(realpath "$location")"
    mkdir -p "$dir/logs" || die "cannot make $dir/logs"
    dir="$(realpath "$dir")"
    out="${out:-$dir/zoom.mp4}"
    out="$(realpath -m "$out")"

    # --requeue: so that the job may put itself back; append: the logs keep every attempt.
    local common=(--requeue --open-mode=append "${sbatch_opts[@]}")
    local draw=("$render" --location "$location" --keyframes "$dir" "${render_opts[@]}")
    local orbit array movie_job=""
    orbit="$(submit "${common[@]}" --job-name=zoom-orbit --output="$dir/logs/orbit-%j.out" \
        "$self" --job orbit "$retries" "$tasks" -- "${draw[@]}" --orbit-only)"
    array="$(submit "${common[@]}" --job-name=zoom-keyframes --array="0-$((tasks - 1))" \
        --dependency="afterok:$orbit" --kill-on-invalid-dep=yes \
        --output="$dir/logs/keyframes-%A_%a.out" \
        "$self" --job keyframes "$retries" "$tasks" -- "${draw[@]}")"
    if [ "$movie" = 1 ]; then
        movie_job="$(submit "${common[@]}" --job-name=zoom-movie \
            --dependency="afterok:$array" --kill-on-invalid-dep=yes \
            --output="$dir/logs/movie-%j.out" \
            "$self" --job movie "$retries" "$tasks" -- "$movie_bin" "$dir" "$out" "${movie_opts[@]}")"
    fi
    echo "orbit job: $orbit"
    echo "keyframes job: $array (tasks 0-$((tasks - 1)))"
    if [ -n "$movie_job" ]; then
        echo "movie job: $movie_job ($out)"
    fi
}

if [ "${1:-}" = --job ]; then
    shift
    job_main "$@"
else
    submit_main "$@"
fi
